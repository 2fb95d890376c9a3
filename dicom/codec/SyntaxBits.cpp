/*
 * Derives how many bits per sample a syntax keeps from DCMTK's lossy flag and JPEG process
 * numbers, then checks a data set's Bits Stored against that.
 */
#include "dicom/codec/SyntaxBits.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace SyntaxBits {

Uint16 bitsKept(E_TransferSyntax syntax)
{
    const DcmXfer xfer(syntax);
    if (!xfer.isLossy())
        return 64;
    if (xfer.getJPEGProcess8Bit() == 0)
        return 16;
    // Equal 8- and 12-bit processes mean baseline, which holds 8 bits.
    return xfer.getJPEGProcess8Bit() == xfer.getJPEGProcess12Bit() ? 8 : 12;
}

bool keepsBitsStored(DcmItem* dataset, E_TransferSyntax target)
{
    Uint16 bitsStored = 0;
    if (!dataset || dataset->findAndGetUint16(DCM_BitsStored, bitsStored).bad())
        return true;
    return bitsStored <= bitsKept(target);
}

} // namespace SyntaxBits
