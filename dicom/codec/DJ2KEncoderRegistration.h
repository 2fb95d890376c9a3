#pragma once

#include "dicom/codec/DJ2KCodecParameter.h"

class DJ2KLosslessEncoder;
class DJ2KNearLosslessEncoder;

// Puts the two JPEG 2000 encoders into the toolkit's codec list, sharing one
// codec parameter, and takes them out again. Main thread only, like the
// decoder registration.
class DJ2KEncoderRegistration
{
public:
    static void registerCodecs(bool jp2kOptionsEnabled = false, Uint16 cblockWidth = 64, Uint16 cblockHeight = 64,
                               bool preferCookedEncoding = true, Uint32 fragmentSize = 0,
                               bool createOffsetTable = true, J2KUidCreation uidCreation = EJ2KUC_default,
                               bool convertToSC = false);
    static void cleanup();

    static bool isRegistered() { return m_registred; }

private:
    static bool m_registred;
    static DJ2KLosslessEncoder* m_losslessEncoder;
    static DJ2KNearLosslessEncoder* m_nearLosslessEncoder;
    static DJ2KCodecParameter* m_codecParameter;
};
