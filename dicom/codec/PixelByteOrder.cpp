/*
 * Converts a data set's pixel data to an uncompressed transfer syntax. When the byte order
 * changes, it also reverses the order of the storage units inside each sample wider than one unit.
 */
#include "dicom/codec/PixelByteOrder.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <algorithm>

namespace PixelByteOrder {

OFCondition reverseUnitsInSamples(DcmDataset* dataset)
{
    DcmElement* element = nullptr;
    Uint16 bitsAllocated = 0;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element
        || dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad() || bitsAllocated % 8 != 0)
        return EC_Normal;
    const DcmEVR vr = element->getVR();
    // The unit is the VR's word size: 2 bytes for OW and 1 for OB. Any other VR leaves the data
    // unchanged.
    const unsigned long unit = vr == EVR_OW ? 2 : vr == EVR_OB ? 1 : 0;
    const unsigned long sample = bitsAllocated / 8u;
    if (unit == 0 || sample <= unit || element->getLength() == 0)
        return EC_Normal;
    // For example, BitsAllocated 32 in OW gives a 4-byte sample of 2 units, so the two 16-bit
    // words of each sample trade places.
    const unsigned long units = sample / unit;
    if (unit == 2) {
        Uint16* words = nullptr;
        const OFCondition condition = element->getUint16Array(words);
        if (condition.bad() || !words)
            return condition.bad() ? condition : EC_CorruptedData;
        const unsigned long count = element->getLength() / 2;
        // Only whole groups of units are reversed, so a trailing partial sample is left untouched.
        for (unsigned long k = 0; k + units <= count; k += units)
            std::reverse(words + k, words + k + units);
    } else {
        Uint8* bytes = nullptr;
        const OFCondition condition = element->getUint8Array(bytes);
        if (condition.bad() || !bytes)
            return condition.bad() ? condition : EC_CorruptedData;
        const unsigned long count = element->getLength();
        for (unsigned long k = 0; k + units <= count; k += units)
            std::reverse(bytes + k, bytes + k + units);
    }
    return EC_Normal;
}

OFCondition chooseUncompressed(DcmDataset* dataset, E_TransferSyntax target)
{
    if (DcmXfer(dataset->getCurrentXfer()).isEncapsulated()) {
        // Decoders write samples in the host's order, which is what little
        // endian means on the machines we run on.
        const OFCondition decompressed = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (decompressed.bad())
            return decompressed;
    }
    const E_ByteOrder before = DcmXfer(dataset->getCurrentXfer()).getByteOrder();
    const OFCondition condition = dataset->chooseRepresentation(target, nullptr);
    if (condition.bad())
        return condition;
    const E_ByteOrder after = DcmXfer(target).getByteOrder();
    // The reversal runs only when the byte order really changes; an unknown order on either side
    // leaves the data as converted.
    if (before != after && before != EBO_unknown && after != EBO_unknown)
        return reverseUnitsInSamples(dataset);
    return EC_Normal;
}

} // namespace PixelByteOrder
