/*
 * Creates the shared codec parameter and both JPEG 2000 encoders on first registration and puts
 * the encoders into the toolkit's codec list. Cleanup takes them out again and frees them, after
 * which registration may run once more.
 */
#include "dicom/codec/DJ2KEncoderRegistration.h"

#include "dicom/codec/DJ2KLosslessEncoder.h"
#include "dicom/codec/DJ2KNearLosslessEncoder.h"

bool DJ2KEncoderRegistration::m_registred = false;
DJ2KLosslessEncoder* DJ2KEncoderRegistration::m_losslessEncoder = nullptr;
DJ2KNearLosslessEncoder* DJ2KEncoderRegistration::m_nearLosslessEncoder = nullptr;
DJ2KCodecParameter* DJ2KEncoderRegistration::m_codecParameter = nullptr;

void DJ2KEncoderRegistration::registerCodecs(bool jp2kOptionsEnabled, Uint16 cblockWidth, Uint16 cblockHeight,
                                             bool preferCookedEncoding, Uint32 fragmentSize, bool createOffsetTable,
                                             J2KUidCreation uidCreation, bool convertToSC)
{
    // A repeated call does nothing, so the arguments it passes are ignored until cleanup has run.
    if (m_registred)
        return;
    m_codecParameter = new DJ2KCodecParameter(jp2kOptionsEnabled, cblockWidth, cblockHeight, preferCookedEncoding,
                                              fragmentSize, createOffsetTable, uidCreation, convertToSC,
                                              EJ2KPC_restore, false);
    m_losslessEncoder = new DJ2KLosslessEncoder();
    DcmCodecList::registerCodec(m_losslessEncoder, nullptr, m_codecParameter);
    m_nearLosslessEncoder = new DJ2KNearLosslessEncoder();
    DcmCodecList::registerCodec(m_nearLosslessEncoder, nullptr, m_codecParameter);
    m_registred = true;
}

void DJ2KEncoderRegistration::cleanup()
{
    if (!m_registred)
        return;
    // The encoders leave the codec list before they are deleted, so the list never points at freed
    // objects; the shared parameter is freed last because both entries refer to it.
    DcmCodecList::deregisterCodec(m_losslessEncoder);
    DcmCodecList::deregisterCodec(m_nearLosslessEncoder);
    delete m_losslessEncoder;
    delete m_nearLosslessEncoder;
    delete m_codecParameter;
    m_losslessEncoder = nullptr;
    m_nearLosslessEncoder = nullptr;
    m_codecParameter = nullptr;
    m_registred = false;
}
