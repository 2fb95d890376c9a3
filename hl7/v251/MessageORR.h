/*
 * Version 2.5.1 order response whose error segments are taken as this version's ERR.
 */
#pragma once

#include "hl7/model/MessageORR.h"
#include "hl7/v251/ERR.h"

namespace hl7::v251 {

class MessageORR : public hl7::MessageORR
{
public:
    MessageORR()
        : hl7::MessageORR(ProtocolVersion::V251)
    {
    }
    bool addError(std::shared_ptr<Segment> segment) override { return addErrorOf<ERR>(segment); }
};

} // namespace hl7::v251
