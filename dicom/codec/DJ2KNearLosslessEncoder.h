#pragma once

#include "dicom/codec/DJ2KEncoderBase.h"

// Encoder of JPEG 2000 (1.2.840.10008.1.2.4.91), lossy by a target PSNR.
class DJ2KNearLosslessEncoder : public DJ2KEncoderBase
{
public:
    E_TransferSyntax supportedTransferSyntax() const override;
};
