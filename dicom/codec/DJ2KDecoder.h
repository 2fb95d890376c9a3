#pragma once

#include "dicom/codec/DJ2KDecoderBase.h"

// The JPEG 2000 decoder as registered in the toolkit's codec list.
class DJ2KDecoder : public DJ2KDecoderBase
{
public:
    ~DJ2KDecoder() override;
};
