#pragma once

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

class DcmDataset;

// DCMTK swaps OW pixel data as 16-bit words (and OB not at all) whatever
// Bits Allocated says. A sample wider than that unit (32-bit doses in OW)
// then reaches the other byte order with its words in the wrong order: a
// big endian 0x00130EE8 is written little endian as 0x0EE80013. Every change
// of the uncompressed syntax goes through here so the samples stay whole.
namespace PixelByteOrder {

// Brings the data set's pixel data into `target`, an uncompressed syntax,
// decompressing first where it is compressed.
OFCondition chooseUncompressed(DcmDataset* dataset, E_TransferSyntax target);

// Reverses the order of the element's units (16-bit words for OW, bytes for
// OB) within each sample of the top-level uncompressed pixel data, so that
// samples meant in one byte order read right in the other. No-op where a
// sample is no wider than the unit.
OFCondition reverseUnitsInSamples(DcmDataset* dataset);

} // namespace PixelByteOrder
