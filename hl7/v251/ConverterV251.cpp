#include "hl7/v251/ConverterV251.h"

#include "hl7/model/VersionFactories.h"
#include "hl7/v251/ERR.h"
#include "hl7/v251/MessageORM.h"
#include "hl7/v251/MessageORR.h"
#include "hl7/v251/OBR.h"
#include "hl7/v251/OBX.h"
#include "hl7/v251/ORC.h"
#include "hl7/v251/PID.h"
#include "hl7/v251/PV1.h"

namespace hl7::v251 {

ConverterV251::ConverterV251(const Hl7Host& host)
    : HL7Converter(host)
{
}

std::shared_ptr<Segment> ConverterV251::createSegment(std::string_view id) const
{
    return createVersionSegment<PID, PV1, ORC, OBR, OBX, ERR>(id);
}

std::shared_ptr<Message> ConverterV251::createMessage(MsgType type) const
{
    return createVersionMessage<MessageORM, MessageORR>(type, version());
}

std::shared_ptr<hl7::ERR> ConverterV251::createError() const { return std::make_shared<ERR>(); }

} // namespace hl7::v251
