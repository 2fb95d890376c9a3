#pragma once

#include "hl7/model/MSA.h"
#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/model/ZDS.h"

#include <functional>
#include <map>
#include <string_view>

namespace hl7 {

// The segment and message factories every version has, over the version's
// own segment and message classes. An id without a class gives an unparsed
// segment that keeps it.
template <typename PID, typename PV1, typename ORC, typename OBR, typename OBX, typename ERR>
std::shared_ptr<Segment> createVersionSegment(std::string_view id)
{
    static const std::map<std::string_view, std::function<std::shared_ptr<Segment>()>> factories = {
        {"MSH", [] { return std::make_shared<MSH>(); }}, {"MSA", [] { return std::make_shared<MSA>(); }},
        {"ERR", [] { return std::make_shared<ERR>(); }}, {"ZDS", [] { return std::make_shared<ZDS>(); }},
        {"PID", [] { return std::make_shared<PID>(); }}, {"PV1", [] { return std::make_shared<PV1>(); }},
        {"ORC", [] { return std::make_shared<ORC>(); }}, {"OBR", [] { return std::make_shared<OBR>(); }},
        {"OBX", [] { return std::make_shared<OBX>(); }},
    };
    const auto found = factories.find(id);
    if (found != factories.end())
        return found->second();
    return std::make_shared<UnparsedSegment>(id);
}

template <typename ORM, typename ORR>
std::shared_ptr<Message> createVersionMessage(MsgType type, ProtocolVersion version)
{
    switch (type) {
    case MsgType::ORM: return std::make_shared<ORM>();
    case MsgType::ORR: return std::make_shared<ORR>();
    case MsgType::ACK: return std::make_shared<MessageACK>(version);
    default: return nullptr;
    }
}

} // namespace hl7
