#pragma once

#include "dicom/codec/DJ2KEncoderBase.h"

// Encoder of JPEG 2000 Lossless Only (1.2.840.10008.1.2.4.90).
class DJ2KLosslessEncoder : public DJ2KEncoderBase
{
public:
    E_TransferSyntax supportedTransferSyntax() const override;
};
