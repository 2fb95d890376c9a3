/*
 * Defines the JPEG 2000 codec's error conditions, each with its module, a code within that module,
 * error status and message text.
 */
#include "dicom/codec/DJ2KErrors.h"

#include <dcmtk/dcmdata/dcerror.h>

// The codes within the module are not consecutive; a new condition needs a code that none of these
// uses, since the module and code together identify it.
makeOFConditionConst(EC_J2KUncompressedBufferTooSmall, OFM_dcmjp2k, 1, OF_error,
                     "Uncompressed pixel data too short for uncompressed image");
makeOFConditionConst(EC_J2KInvalidCompressedData, OFM_dcmjp2k, 6, OF_error, "Invalid compressed image data");
makeOFConditionConst(EC_J2KUnsupportedBitDepth, OFM_dcmjp2k, 9, OF_error,
                     "Unsupported bit depth in JPEG-LS transfer syntax");
makeOFConditionConst(EC_J2KCannotComputeNumberOfFragments, OFM_dcmjp2k, 10, OF_error,
                     "Cannot compute number of fragments for JPEG-LS frame");
makeOFConditionConst(EC_J2KImageDataMismatch, OFM_dcmjp2k, 11, OF_error,
                     "Image data mismatch between DICOM header and JPEG-LS bitstream");
makeOFConditionConst(EC_J2KUnsupportedImageType, OFM_dcmjp2k, 14, OF_error,
                     "Unsupported type of image for JPEG-LS compression");
