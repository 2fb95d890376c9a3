/*
 * Defines the decoder's defaulted destructor; all decoding comes from DJ2KDecoderBase.
 */
#include "dicom/codec/DJ2KDecoder.h"

DJ2KDecoder::~DJ2KDecoder() = default;
