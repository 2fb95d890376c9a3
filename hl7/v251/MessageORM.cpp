/*
 * Plugs the version 2.5.1 rule set into the ORC and OBR section checks of the shared ORM message.
 */
#include "hl7/v251/MessageORM.h"

namespace hl7::v251 {

MessageORM::MessageORM()
    : hl7::MessageORM(ProtocolVersion::V251)
{
}

namespace {
// One rule set serves both section checks below.
const MessageORM::OrderSectionRules rules251 = {true, SegmentId::CTD, false};
}

bool MessageORM::validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    return validateOrderSection(rules251, segments, position, count);
}

bool MessageORM::validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    return validateDetailSection(rules251, segments, position, count);
}

} // namespace hl7::v251
