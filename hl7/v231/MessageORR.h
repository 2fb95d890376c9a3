/*
 * The 2.3.1 ORR: version V231, with errors limited to this version's ERR class through addErrorOf.
 */
#pragma once

#include "hl7/model/MessageORR.h"
#include "hl7/v231/ERR.h"

namespace hl7::v231 {

class MessageORR : public hl7::MessageORR
{
public:
    MessageORR()
        : hl7::MessageORR(ProtocolVersion::V231)
    {
    }
    bool addError(std::shared_ptr<Segment> segment) override { return addErrorOf<ERR>(segment); }
};

} // namespace hl7::v231
