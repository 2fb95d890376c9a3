/*
 * Names JPEG 2000 Lossless Only as this encoder's transfer syntax; all coding is inherited.
 */
#include "dicom/codec/DJ2KLosslessEncoder.h"

E_TransferSyntax DJ2KLosslessEncoder::supportedTransferSyntax() const
{
    return EXS_JPEG2000LosslessOnly;
}
