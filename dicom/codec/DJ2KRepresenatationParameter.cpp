/*
 * Holds the lossless flag and the PSNR that a caller asks of the JPEG 2000 encoders. It compares
 * them so that two requests for the same coding count as equal.
 */
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include <cstring>

namespace {
const char* const kClassName = "DJ2KRepresenatationParameter";
}

DJ2KRepresenatationParameter::DJ2KRepresenatationParameter(Uint16 nearlosslessPSNR, bool losslessProcess)
    : m_nearlosslessPSNR(nearlosslessPSNR)
    , m_losslessProcess(losslessProcess)
{
}

DJ2KRepresenatationParameter::~DJ2KRepresenatationParameter() = default;

DcmRepresentationParameter* DJ2KRepresenatationParameter::clone() const
{
    return new DJ2KRepresenatationParameter(*this);
}

const char* DJ2KRepresenatationParameter::className() const
{
    return kClassName;
}

OFBool DJ2KRepresenatationParameter::operator==(const DcmRepresentationParameter& other) const
{
    const char* otherName = other.className();
    // Only a parameter that reports this class's name gets cast below.
    if (!otherName || std::strcmp(otherName, kClassName) != 0)
        return OFFalse;
    const auto& rhs = static_cast<const DJ2KRepresenatationParameter&>(other);
    // The PSNR only means something for near-lossless coding.
    if (m_losslessProcess)
        return rhs.m_losslessProcess;
    // Two near-lossless requests need equal PSNR values. By contrast, two lossless requests always
    // match: (40, lossless) equals (0, lossless).
    return !rhs.m_losslessProcess && m_nearlosslessPSNR == rhs.m_nearlosslessPSNR;
}
