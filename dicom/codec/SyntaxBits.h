#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

class DcmItem;

// How many bits per sample a transfer syntax keeps: a conversion must never
// reduce Bits Stored.
namespace SyntaxBits {

// The most bits per sample a syntax keeps: the lossy JPEG processes hold 8
// (baseline) or 12, the other lossy syntaxes 16; a lossless syntax holds
// what the image module allows.
Uint16 bitsKept(E_TransferSyntax syntax);

// Whether `target` holds every stored bit of the data set (true without
// Bits Stored).
bool keepsBitsStored(DcmItem* dataset, E_TransferSyntax target);

} // namespace SyntaxBits
