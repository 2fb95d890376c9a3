#pragma once

#include "hl7/model/MessageORR.h"

namespace hl7::v231 {

class MessageORR : public hl7::MessageORR
{
public:
    MessageORR();
    bool addError(std::shared_ptr<Segment> segment) override;
};

} // namespace hl7::v231
