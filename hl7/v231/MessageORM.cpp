/*
 * Makes the 2.3.1 ORM check its order and detail sections with one fixed set of section rules
 * handed to the shared checks.
 */
#include "hl7/v231/MessageORM.h"

namespace hl7::v231 {

MessageORM::MessageORM()
    : hl7::MessageORM(ProtocolVersion::V231)
{
}

namespace {
// Shared by both checks, so order and detail sections are held to the same rules.
const MessageORM::OrderSectionRules rules231 = {false, SegmentId::DG1, true};
}

bool MessageORM::validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    return validateOrderSection(rules231, segments, position, count);
}

bool MessageORM::validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    return validateDetailSection(rules231, segments, position, count);
}

} // namespace hl7::v231
