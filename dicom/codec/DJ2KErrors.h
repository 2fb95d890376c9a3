#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

// Conditions of the JPEG 2000 codec (toolkit module 18). The texts are the
// ones callers and logs have always shown.
extern const OFConditionConst EC_J2KUncompressedBufferTooSmall;
extern const OFConditionConst EC_J2KInvalidCompressedData;
extern const OFConditionConst EC_J2KUnsupportedBitDepth;
extern const OFConditionConst EC_J2KCannotComputeNumberOfFragments;
extern const OFConditionConst EC_J2KImageDataMismatch;
extern const OFConditionConst EC_J2KUnsupportedImageType;
