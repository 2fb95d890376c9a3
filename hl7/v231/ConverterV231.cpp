/*
 * Builds the version 2.3.1 segments, messages and error segments by passing this version's
 * concrete classes to the shared factory templates. An answer is made only for a received ORM that
 * carries a header: the ORR is built from the order, then given an answer header with the code,
 * error, this link and the text. Status messages are never built for links of this version.
 */
#include "hl7/v231/ConverterV231.h"

#include "hl7/model/VersionFactories.h"
#include "hl7/v231/ERR.h"
#include "hl7/v231/MessageORM.h"
#include "hl7/v231/MessageORR.h"
#include "hl7/v231/OBR.h"
#include "hl7/v231/OBX.h"
#include "hl7/v231/ORC.h"
#include "hl7/v231/PID.h"
#include "hl7/v231/PV1.h"

namespace hl7::v231 {

ConverterV231::ConverterV231(const Hl7Host& host)
    : HL7Converter(host)
{
}

std::shared_ptr<Segment> ConverterV231::createSegment(std::string_view id) const
{
    return createVersionSegment<PID, PV1, ORC, OBR, OBX, ERR>(id);
}

std::shared_ptr<Message> ConverterV231::createMessage(MsgType type) const
{
    return createVersionMessage<MessageORM, MessageORR>(type, version());
}

std::shared_ptr<hl7::ERR> ConverterV231::createError() const { return std::make_shared<ERR>(); }

std::shared_ptr<Message> ConverterV231::createAnswerMessage(AckCode code, ErrorCode error,
                                                            std::shared_ptr<Message> received,
                                                            const QString& errorText) const
{
    // A message that is not an ORM of the base class, or has no header to answer, gets null.
    auto order = std::dynamic_pointer_cast<hl7::MessageORM>(received);
    if (!order || order->type() != MsgType::ORM || !order->header())
        return nullptr;
    // The ORR and the ORC and OBR taken from the order are all of this version's classes.
    auto answer = createOrderResponse<MessageORR, ORC, OBR>(*order);
    addAnswerHeader(*answer, code, error, order->header(), host(), errorText);
    return answer;
}

// Links of this version get no status messages.
std::shared_ptr<Message> ConverterV231::createChangeStatusMessage(std::shared_ptr<Message>, const QString&, bool,
                                                                  const QString&, quint64, quint64, quint64,
                                                                  OrderStatus) const
{
    return nullptr;
}

} // namespace hl7::v231
