/*
 * Builds the version 2.5.1 segments, messages, answers and status messages. An ORM gets an ORR
 * that always carries an ERR: a deprecation warning when accepted, the cause otherwise; OMG and
 * OMI get ORG and ORI built by one template from the order's first patient, ORC, timing and OBR.
 * Status messages come only from stored 2.5.1 OMG or OMI orders that kept both ORC and OBR,
 * carrying the archive's identifiers and the new status, plus a ZDS study UID for OMG or an IPC
 * for OMI.
 */
#include "hl7/v251/ConverterV251.h"

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/VersionFactories.h"
#include "hl7/v251/DicomDateTime.h"
#include "hl7/v251/ERR.h"
#include "hl7/v251/IPC.h"
#include "hl7/v251/MessageOMG.h"
#include "hl7/v251/MessageOMI.h"
#include "hl7/v251/MessageORG.h"
#include "hl7/v251/MessageORI.h"
#include "hl7/v251/MessageORM.h"
#include "hl7/v251/MessageORR.h"
#include "hl7/v251/OBR.h"
#include "hl7/v251/OBX.h"
#include "hl7/v251/ORC.h"
#include "hl7/v251/PID.h"
#include "hl7/v251/PV1.h"
#include "hl7/v251/TQ1.h"

namespace hl7::v251 {

namespace {

// The warning text put into the answer to every accepted ORM.
const QString deprecatedOrm = QStringLiteral("Deprecated ORM message for HL7 v2.5.1");

// ORG and ORI answer an order the same way: the first patient (shared), a
// copy of the ORC, the timing groups (shared) and one copy of the OBR.
template <typename Answer, typename Order>
std::shared_ptr<Answer> responseTo(const Order& order)
{
    auto answer = std::make_shared<Answer>();
    typename Answer::ResponseGroup response;
    // An order without patients gives a response with no patient group; only the first patient's
    // PID is taken.
    if (!order.patientGroups.empty())
        response.patientGroups.push_back({order.patientGroups.front().pid, {}});
    response.orderGroup.orc = copyOrNew<ORC>(order.orderGroup.orc);
    for (const auto& timing : order.orderGroup.timingGroups)
        response.orderGroup.timingGroups.push_back({timing.tq1, timing.tq2List});
    // One OBR: the order group holds a single OBR while the response takes a list.
    response.orderGroup.obrList.push_back(copyOrNew<OBR>(order.orderGroup.obr));
    answer->responseGroups.push_back(std::move(response));
    return answer;
}

// The part of a status message both order types share: patient, ORC and OBR
// with the archive's identifiers and the new status, and the timing.
template <typename Order>
std::shared_ptr<Order> statusMessageOf(const Order& stored, const std::shared_ptr<TQ1>& start, quint64 stepId,
                                       quint64 procedureId, quint64 orderId, OrderStatus status)
{
    auto message = std::make_shared<Order>();
    message->patientGroups = stored.patientGroups;
    auto& group = message->orderGroup;
    group.orc = copyOrNew<ORC>(stored.orderGroup.orc);
    group.obr = copyOrNew<OBR>(stored.orderGroup.obr);
    // A start time replaces all stored timing groups with one TQ1; without it the stored timing is
    // kept.
    if (start)
        group.timingGroups.push_back({start, {}});
    else
        group.timingGroups = stored.orderGroup.timingGroups;
    group.obr->setStepID(QString::number(stepId));
    // Event SC with the new status marks a status change; the archive's step, order and procedure
    // IDs overwrite the stored ones.
    group.orc->setEvent(OrderEvent::SC);
    group.orc->setStatus(status);
    group.orc->setInternalId(QString::number(orderId));
    group.obr->setInternalId(QString::number(procedureId));
    return message;
}

} // namespace

ConverterV251::ConverterV251(const Hl7Host& host)
    : HL7Converter(host)
{
}

std::shared_ptr<Segment> ConverterV251::createSegment(std::string_view id) const
{
    // TQ1 and IPC are not among the classes of the shared factory, so they are checked first.
    if (id == "TQ1")
        return std::make_shared<TQ1>();
    if (id == "IPC")
        return std::make_shared<IPC>();
    return createVersionSegment<PID, PV1, ORC, OBR, OBX, ERR>(id);
}

std::shared_ptr<Message> ConverterV251::createMessage(MsgType type) const
{
    // The four 2.5.1 order types are made here; ORM, ORR and any other type go to the shared
    // factory with version V251.
    switch (type) {
    case MsgType::OMI: return std::make_shared<MessageOMI>();
    case MsgType::ORI: return std::make_shared<MessageORI>();
    case MsgType::OMG: return std::make_shared<MessageOMG>();
    case MsgType::ORG: return std::make_shared<MessageORG>();
    default: return createVersionMessage<MessageORM, MessageORR>(type, version());
    }
}

std::shared_ptr<hl7::ERR> ConverterV251::createError() const { return std::make_shared<ERR>(); }

std::shared_ptr<Message> ConverterV251::createAnswerMessage(AckCode code, ErrorCode error,
                                                            std::shared_ptr<Message> received,
                                                            const QString& errorText) const
{
    // Without a message or its header there is nothing to answer.
    if (!received || !received->header())
        return nullptr;
    // The refusal's own cause, not a warning that the message was accepted.
    auto cause = [&] {
        auto err = std::make_shared<ERR>();
        ErrorInfo info;
        info.errorCode = error;
        info.severity = ErrorLevel::E;
        err->addError(info, errorText);
        return err;
    };
    switch (received->type()) {
    case MsgType::ORM: {
        auto order = std::dynamic_pointer_cast<hl7::MessageORM>(received);
        if (!order)
            return nullptr;
        auto answer = createOrderResponse<MessageORR, ORC, OBR>(*order);
        // An accepted ORM still gets an ERR of severity W and code MessageAccepted naming it
        // deprecated.
        if (code == AckCode::AA) {
            auto warning = std::make_shared<ERR>();
            ErrorInfo deprecated;
            deprecated.errorCode = ErrorCode::MessageAccepted;
            deprecated.severity = ErrorLevel::W;
            warning->addError(deprecated, deprecatedOrm);
            answer->addError(warning);
        } else {
            // A refused ORM gets the caller's error code and text as an ERR of severity E.
            answer->addError(cause());
        }
        addAnswerHeader(*answer, code, error, received->header(), host(), errorText);
        return answer;
    }
    case MsgType::OMG: {
        auto order = std::dynamic_pointer_cast<MessageOMG>(received);
        if (!order)
            return nullptr;
        auto answer = responseTo<MessageORG>(*order);
        // An accepted OMG gets no ERR at all.
        if (code != AckCode::AA)
            answer->errList.push_back(cause());
        addAnswerHeader(*answer, code, error, received->header(), host(), errorText);
        return answer;
    }
    case MsgType::OMI: {
        auto order = std::dynamic_pointer_cast<MessageOMI>(received);
        if (!order)
            return nullptr;
        auto answer = responseTo<MessageORI>(*order);
        // An accepted OMI gets no ERR at all.
        if (code != AckCode::AA)
            answer->errList.push_back(cause());
        // responseTo always adds exactly one response group, and the IPC goes into it.
        answer->responseGroups.front().orderGroup.ipc = copyOrNew<IPC>(order->orderGroup.ipc);
        addAnswerHeader(*answer, code, error, received->header(), host(), errorText);
        return answer;
    }
    default: return nullptr;
    }
}

std::shared_ptr<Message> ConverterV251::createChangeStatusMessage(std::shared_ptr<Message> storedOrder,
                                                                  const QString& studyUid, bool addStartTime,
                                                                  const QString& startDateTime, quint64 stepId,
                                                                  quint64 procedureId, quint64 orderId,
                                                                  OrderStatus status) const
{
    // Only stored 2.5.1 orders give status messages; a null or other-version order gives null.
    if (!storedOrder || storedOrder->version() != ProtocolVersion::V251)
        return nullptr;
    // A status message repeats the order's ORC and OBR: without them it
    // could not be read back from the send queue, so none is built.
    auto withoutOrder = [](const auto& stored) {
        if (stored.orderGroup.orc && stored.orderGroup.obr)
            return false;
        parserLog(Log::ERROR) << "Stored order has no ORC or OBR. No change status message";
        return true;
    };
    std::shared_ptr<TQ1> start;
    // The start time parsed from the DICOM date-time string goes into a new TQ1 that replaces the
    // stored timing.
    if (addStartTime)
        start = std::make_shared<TQ1>(1, parseDicomDateTime(startDateTime));
    // OMG is tried first; a stored message of neither type gives null.
    if (auto stored = std::dynamic_pointer_cast<MessageOMG>(storedOrder)) {
        if (withoutOrder(*stored))
            return nullptr;
        auto message = statusMessageOf(*stored, start, stepId, procedureId, orderId, status);
        // For OMG the study UID travels in a new ZDS segment.
        message->orderGroup.zds = std::make_shared<ZDS>();
        message->orderGroup.zds->setStudyUID(studyUid);
        return message;
    }
    if (auto stored = std::dynamic_pointer_cast<MessageOMI>(storedOrder)) {
        if (withoutOrder(*stored))
            return nullptr;
        auto message = statusMessageOf(*stored, start, stepId, procedureId, orderId, status);
        // For OMI the procedure ID, study UID and step ID travel in the IPC taken from the stored
        // order.
        auto ipc = copyOrNew<IPC>(stored->orderGroup.ipc);
        ipc->setProcedureId(QString::number(procedureId));
        ipc->setStudyUID(studyUid);
        ipc->setStepID(QString::number(stepId));
        message->orderGroup.ipc = std::move(ipc);
        return message;
    }
    return nullptr;
}

} // namespace hl7::v251
