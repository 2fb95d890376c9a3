#include "hl7/v231/ConverterV231.h"

#include "hl7/model/MSA.h"
#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/model/ZDS.h"
#include "hl7/v231/ERR.h"
#include "hl7/v231/MessageORM.h"
#include "hl7/v231/MessageORR.h"
#include "hl7/v231/OBR.h"
#include "hl7/v231/OBX.h"
#include "hl7/v231/ORC.h"
#include "hl7/v231/PID.h"
#include "hl7/v231/PV1.h"

#include <functional>
#include <map>

namespace hl7::v231 {

ConverterV231::ConverterV231(const Hl7Host& host)
    : HL7Converter(host)
{
}

std::shared_ptr<Segment> ConverterV231::createSegment(std::string_view id) const
{
    static const std::map<std::string_view, std::function<std::shared_ptr<Segment>()>> factories = {
        {"MSH", [] { return std::make_shared<MSH>(); }},
        {"MSA", [] { return std::make_shared<MSA>(); }},
        {"ERR", [] { return std::make_shared<ERR>(); }},
        {"ZDS", [] { return std::make_shared<ZDS>(); }},
        {"PID", [] { return std::make_shared<PID>(); }},
        {"PV1", [] { return std::make_shared<PV1>(); }},
        {"ORC", [] { return std::make_shared<ORC>(); }},
        {"OBR", [] { return std::make_shared<OBR>(); }},
        {"OBX", [] { return std::make_shared<OBX>(); }},
    };
    const auto found = factories.find(id);
    if (found != factories.end())
        return found->second();
    return std::make_shared<UnparsedSegment>(id);
}

std::shared_ptr<Message> ConverterV231::createMessage(MsgType type) const
{
    switch (type) {
    case MsgType::ORM: return std::make_shared<MessageORM>();
    case MsgType::ORR: return std::make_shared<MessageORR>();
    case MsgType::ACK: return std::make_shared<MessageACK>(version());
    default: return nullptr;
    }
}

std::shared_ptr<hl7::ERR> ConverterV231::createError() const { return std::make_shared<ERR>(); }

} // namespace hl7::v231
