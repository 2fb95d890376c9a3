#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixel.h>

// What a caller asks of the JPEG 2000 encoders: lossless, or near-lossless
// with a target peak signal-to-noise ratio (0 = the encoder's default).
class DJ2KRepresenatationParameter : public DcmRepresentationParameter
{
public:
    DJ2KRepresenatationParameter(Uint16 nearlosslessPSNR = 0, bool losslessProcess = true);
    DJ2KRepresenatationParameter(const DJ2KRepresenatationParameter& other) = default;
    ~DJ2KRepresenatationParameter() override;

    DcmRepresentationParameter* clone() const override;
    const char* className() const override;
    OFBool operator==(const DcmRepresentationParameter& other) const override;

    Uint16 getNearlosslessPSNR() const { return m_nearlosslessPSNR; }
    bool useLosslessProcess() const { return m_losslessProcess; }

private:
    Uint16 m_nearlosslessPSNR;
    bool m_losslessProcess;
};
