/*
 * Creates one decoder and one shared codec parameter object and hands both to the toolkit's codec
 * list. Cleanup takes the decoder out of the list before deleting both and clearing the flag, so
 * registration can be repeated.
 */
#include "dicom/codec/DJ2KDecoderRegistration.h"

#include "dicom/codec/DJ2KDecoder.h"

bool DJ2KDecoderRegistration::m_registered = false;
DJ2KDecoder* DJ2KDecoderRegistration::m_decoder = nullptr;
DJ2KCodecParameter* DJ2KDecoderRegistration::m_codecParameter = nullptr;

void DJ2KDecoderRegistration::registerCodecs(J2KUidCreation uidCreation, J2KPlanarConfiguration planarConfiguration,
                                             bool ignoreOffsetTable)
{
    // A repeated call returns here, so its arguments have no effect until cleanup has run.
    if (m_registered)
        return;
    m_codecParameter = new DJ2KCodecParameter(uidCreation, planarConfiguration, ignoreOffsetTable);
    m_decoder = new DJ2KDecoder();
    DcmCodecList::registerCodec(m_decoder, nullptr, m_codecParameter);
    m_registered = true;
}

void DJ2KDecoderRegistration::cleanup()
{
    if (!m_registered)
        return;
    DcmCodecList::deregisterCodec(m_decoder);
    delete m_decoder;
    delete m_codecParameter;
    m_decoder = nullptr;
    m_codecParameter = nullptr;
    m_registered = false;
}
