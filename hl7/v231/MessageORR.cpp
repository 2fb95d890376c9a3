/*
 * Ties the 2.3.1 ORR to version V231 and accepts only this version's ERR segments as errors.
 */
#include "hl7/v231/MessageORR.h"

#include "hl7/v231/ERR.h"

namespace hl7::v231 {

MessageORR::MessageORR()
    : hl7::MessageORR(ProtocolVersion::V231)
{
}

bool MessageORR::addError(std::shared_ptr<Segment> segment)
{
    // Any other segment, a null one included, is refused with false and not stored.
    auto error = std::dynamic_pointer_cast<ERR>(segment);
    if (!error)
        return false;
    errors.push_back(std::move(error));
    return true;
}

} // namespace hl7::v231
