#pragma once

#include "dicom/codec/DJ2KCodecParameter.h"

class DJ2KDecoder;

// Puts the JPEG 2000 decoder into the toolkit's codec list and takes it out
// again. Called on the main thread only, before any service starts and after
// every service has stopped; the state below is therefore not locked.
class DJ2KDecoderRegistration
{
public:
    static void registerCodecs(J2KUidCreation uidCreation = EJ2KUC_default,
                               J2KPlanarConfiguration planarConfiguration = EJ2KPC_restore,
                               bool ignoreOffsetTable = false);
    static void cleanup();

    static bool isRegistered() { return m_registered; }

private:
    static bool m_registered;
    static DJ2KDecoder* m_decoder;
    static DJ2KCodecParameter* m_codecParameter;
};
