/*
 * Names the general JPEG 2000 transfer syntax as this encoder's; all coding is inherited.
 */
#include "dicom/codec/DJ2KNearLosslessEncoder.h"

E_TransferSyntax DJ2KNearLosslessEncoder::supportedTransferSyntax() const
{
    return EXS_JPEG2000;
}
