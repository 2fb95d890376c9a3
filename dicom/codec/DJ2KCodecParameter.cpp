/*
 * Holds the JPEG 2000 codec settings as values fixed in the constructor and read through getters.
 * clone gives the codec framework a heap copy made by the defaulted copy constructor.
 */
#include "dicom/codec/DJ2KCodecParameter.h"

DJ2KCodecParameter::DJ2KCodecParameter(bool jp2kOptionsEnabled, Uint16 cblockWidth, Uint16 cblockHeight,
                                       bool preferCookedEncoding, Uint32 fragmentSize, bool createOffsetTable,
                                       J2KUidCreation uidCreation, bool convertToSC,
                                       J2KPlanarConfiguration planarConfiguration, bool ignoreOffsetTable)
    : m_uidCreation(uidCreation)
    , m_planarConfiguration(planarConfiguration)
    , m_ignoreOffsetTable(ignoreOffsetTable)
    , m_convertToSC(convertToSC)
    , m_jp2kOptionsEnabled(jp2kOptionsEnabled)
    , m_cblockWidth(cblockWidth)
    , m_cblockHeight(cblockHeight)
    , m_fragmentSize(fragmentSize)
    , m_createOffsetTable(createOffsetTable)
    , m_preferCookedEncoding(preferCookedEncoding)
{
}

// Decoder form: encoder options off, 64 by 64 code blocks, cooked encoding preferred, fragment
// size 0, an offset table and no conversion to SC.
DJ2KCodecParameter::DJ2KCodecParameter(J2KUidCreation uidCreation, J2KPlanarConfiguration planarConfiguration,
                                       bool ignoreOffsetTable)
    : DJ2KCodecParameter(false, 64, 64, true, 0, true, uidCreation, false, planarConfiguration, ignoreOffsetTable)
{
}

DJ2KCodecParameter::~DJ2KCodecParameter() = default;

// A member-wise copy, so the clone keeps every setting.
DcmCodecParameter* DJ2KCodecParameter::clone() const
{
    return new DJ2KCodecParameter(*this);
}

const char* DJ2KCodecParameter::className() const
{
    // The name callers have always compared against; kept although it names
    // another codec family.
    return "DJTurboCodecParameter";
}
