#pragma once

#include "hl7/model/MSA.h"
#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/MessageORM.h"
#include "hl7/model/MessageORR.h"
#include "settings/Hl7Host.h"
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

// A new copy of a received segment, or a new empty one when there is none,
// so that an answer never reads a missing segment and writing the archive's
// identifiers into it leaves the received message as it was.
template <typename T, typename Base>
std::shared_ptr<T> copyOrNew(const std::shared_ptr<Base>& segment)
{
    if (auto typed = std::dynamic_pointer_cast<T>(segment))
        return std::make_shared<T>(*typed);
    return std::make_shared<T>();
}

// The MSA and the header that every order response carries: it acknowledges
// the received control id and goes back to the sending application.
template <typename Answer>
void addAnswerHeader(Answer& answer, AckCode code, ErrorCode error, const std::shared_ptr<MSH>& received,
                     const Hl7Host& host, const QString& errorText)
{
    answer.msa = MSA::create(code, received->messageId(), error, errorText);
    answer.createHeader(host.serviceIdentifier(), received->sender(), received->charset(), received);
}

// The order response to an ORM: the order's patient (shared) and copies of
// its ORC and OBR.
template <typename ORR, typename ORC, typename OBR>
std::shared_ptr<ORR> createOrderResponse(const MessageORM& order)
{
    auto answer = std::make_shared<ORR>();
    MessageORR::Order answered;
    answered.orc = copyOrNew<ORC>(order.orcSegment());
    answered.obr = copyOrNew<OBR>(order.obrSegment());
    MessageORR::ResponseGroup group;
    group.pid = order.pidSegment();
    group.orders.push_back(std::move(answered));
    answer->responses.push_back(std::move(group));
    return answer;
}

} // namespace hl7
