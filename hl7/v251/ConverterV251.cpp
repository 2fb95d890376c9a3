#include "hl7/v251/ConverterV251.h"

#include "hl7/model/MSA.h"
#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/model/ZDS.h"
#include "hl7/v251/ERR.h"
#include "hl7/v251/MessageORM.h"
#include "hl7/v251/MessageORR.h"
#include "hl7/v251/OBR.h"
#include "hl7/v251/OBX.h"
#include "hl7/v251/ORC.h"
#include "hl7/v251/PID.h"
#include "hl7/v251/PV1.h"

#include <functional>
#include <map>

namespace hl7::v251 {

ConverterV251::ConverterV251(const Hl7Host& host)
    : HL7Converter(host)
{
}

std::shared_ptr<Segment> ConverterV251::createSegment(std::string_view id) const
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

std::shared_ptr<Message> ConverterV251::createMessage(MsgType type) const
{
    switch (type) {
    case MsgType::ORM: return std::make_shared<MessageORM>();
    case MsgType::ORR: return std::make_shared<MessageORR>();
    case MsgType::ACK: return std::make_shared<MessageACK>(version());
    default: return nullptr;
    }
}

std::shared_ptr<hl7::ERR> ConverterV251::createError() const { return std::make_shared<ERR>(); }

} // namespace hl7::v251
