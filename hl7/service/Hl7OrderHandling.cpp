#include "hl7/service/Hl7HostWorker.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/ScheduledProceduresWorklist.h"
#include "hl7/model/MSH.h"
#include "hl7/model/OrderResponseMessage.h"

#include <dcmtk/dcmdata/dcuid.h>

namespace {

const char* const studyUidRoot = "1.2.276.0.7230010.3.1.2";

std::shared_ptr<hl7::OrderResponseMessage> answer(const HL7Converter& converter, hl7::AckCode code,
                                                  hl7::ErrorCode error, const hl7::MsgPtr& message,
                                                  hl7::OrderEvent event)
{
    auto response = std::dynamic_pointer_cast<hl7::OrderResponseMessage>(
        converter.createAnswerMessage(code, error, message));
    if (response)
        response->setOrderEvent(event);
    return response;
}

QString convertHl7ToDicomSex(hl7::PatientSex sex)
{
    switch (sex) {
    case hl7::PatientSex::F: return QStringLiteral("F");
    case hl7::PatientSex::M: return QStringLiteral("M");
    case hl7::PatientSex::O:
    case hl7::PatientSex::A: return QStringLiteral("O");
    default: return QString();
    }
}

QString dicomTime(const QTime& time)
{
    return time.toString(time.msec() > 0 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

// The worklist entry an order asks for; throws hl7::ConvertToDicomError when
// a value has no DICOM form.
ScheduledProceduresWorklist worklistEntry(const hl7::OrderMessage& message)
{
    const hl7::PatientInfo patient = message.patient();
    const hl7::RequestProcedure procedure = message.procedureInfo();
    const hl7::ProcedureStep stepInfo = message.stepInfo();

    ScheduledProceduresWorklist entry;
    entry.patientNumber = 0;
    entry.patientId = patient.id;
    entry.patientName = patient.name;
    entry.patientSex = convertHl7ToDicomSex(patient.sex);
    entry.patientBirthDate = patient.birthDate.isValid() ? patient.birthDate.toString(QStringLiteral("yyyyMMdd"))
                                                         : QString();
    entry.patientWeight = QString::number(patient.weight, 'g', 6);
    entry.patientHeight = QString::number(patient.height, 'g', 6);
    entry.pregnancyStatus = static_cast<qint16>(patient.pregnancyStatus);
    entry.studyInstanceUid = procedure.studyInstanceUid;
    entry.procedureDescription = procedure.description;
    entry.procedureCodeValue = procedure.codeValue;
    entry.procedureCodingSchemeDesignator = procedure.codingSchemeDesignator;
    entry.procedureCodingSchemeVersion = procedure.codingSchemeVersion;
    entry.procedureCodeMeaning = procedure.codeMeaning;
    entry.referringPhysicianName = procedure.referringPhysician;
    entry.requestingPhysicianName = procedure.requestingPhysician;
    entry.medicalAlerts = patient.additionalInfo;
    entry.militaryRank = patient.militaryStatus;
    entry.setAccessionNumber(procedure.accessionNumber);
    entry.setAdmissionId(procedure.admissionId);
    if (entry.studyInstanceUid.isEmpty()) {
        char uid[100];
        entry.studyInstanceUid = QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, studyUidRoot));
    }

    ScheduledProcedureStep step;
    step.modality = stepInfo.modality;
    step.stationAeTitle = stepInfo.stationAeTitle;
    step.startDate = stepInfo.startDateTime.date().toString(QStringLiteral("yyyyMMdd"));
    step.startTime = dicomTime(stepInfo.startDateTime.time());
    step.description = stepInfo.description;
    step.physicianName = stepInfo.performingPhysician;
    step.status = QStringLiteral("SCHEDULED");
    step.protocolCodeValue = stepInfo.codeValue;
    step.protocolCodingSchemeDesignator = stepInfo.codingSchemeDesignator;
    step.protocolCodingSchemeVersion = stepInfo.codingSchemeVersion;
    step.protocolCodeMeaning = stepInfo.codeMeaning;
    entry.steps.append(step);
    return entry;
}

} // namespace

// The success order response; null when MSH-16 does not ask for it.
hl7::MsgPtr createAnswerSuccessMessage(const hl7::MsgPtr& message, hl7::OrderEvent event,
                                       const HL7Converter& converter)
{
    if (!hl7::asksAfterSuccess(message->header()->processingAck()))
        return nullptr;
    return answer(converter, hl7::AckCode::AA, hl7::ErrorCode::NoError, message, event);
}

// The error order response, always with error 207; null when MSH-16 does not
// ask for it.
hl7::MsgPtr createAnswerErrorMessage(hl7::AckCode ackCode, hl7::OrderEvent event, const hl7::MsgPtr& message,
                                     const HL7Converter& converter)
{
    if (!hl7::asksAfterError(message->header()->processingAck()))
        return nullptr;
    return answer(converter, ackCode, hl7::ErrorCode::ApplicationInternalError, message, event);
}

void Hl7HostWorker::handleNewOrder(std::shared_ptr<hl7::OrderMessage> message, const QString& receivedAt)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    const qint64 logId = g_sid.localData();
    auto refuse = [&](hl7::AckCode code) {
        return createAnswerErrorMessage(code, hl7::OrderEvent::UA, message, *m_converter);
    };

    ScheduledProceduresWorklist entry;
    try {
        entry = worklistEntry(*message);
    } catch (const hl7::ConvertToDicomError&) {
        LOG_ERROR(hl7::serviceLogSource, m_workerSerial) << "Cannot convert HL7 message to DICOM MWL";
        sendMessage(refuse(hl7::AckCode::AE), connection);
        return;
    }

    if (!connection->startTransaction()) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store MWL into DB. Transaction is not opened";
        sendMessage(-1, refuse(hl7::AckCode::AR));
        return;
    }
    if (!MWLDAO::insertScheduledProceduresWorklist(entry, connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store MWL into DB.";
        connection->rollbackTransaction();
        sendMessage(-1, refuse(hl7::AckCode::AR));
        return;
    }

    std::shared_ptr<hl7::MSH> header = message->header();
    hl7::DAO::Order order;
    order.rawMsg = m_converter->encodeToDB(message);
    order.charset = header->charset().isEmpty() ? m_host.encoding() : header->charset();
    order.receiverName = header->receiver();
    order.senderName = header->sender();
    order.dateReceiving = receivedAt;
    order.status = static_cast<qint16>(hl7::OrderStatus::SC);
    order.dateStatusUpdate = receivedAt;
    order.idMwl = entry.id;
    if (!order.insert(connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store HL7 order into DB.";
        connection->rollbackTransaction();
        sendMessage(refuse(hl7::AckCode::AR), connection);
        return;
    }
    if (!connection->commitTransaction()) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store into DB.";
        connection->rollbackTransaction();
        sendMessage(refuse(hl7::AckCode::AR), connection);
        return;
    }

    hl7::MsgPtr success = createAnswerSuccessMessage(message, hl7::OrderEvent::OK, *m_converter);
    if (auto response = std::dynamic_pointer_cast<hl7::OrderResponseMessage>(success)) {
        const int stepId = entry.steps.isEmpty() ? 0 : entry.steps.first().id;
        response->setIds(static_cast<unsigned int>(order.id), entry.id, stepId);
        response->setStudyUID(entry.studyInstanceUid);
    }
    sendMessage(success, connection);
}

// What separates a cancel from a discontinue.
struct Hl7HostWorker::EndOfOrder
{
    const char* logWord;
    const char* shortWord;
    QStringList allowedStepStatuses;
    QString newStepStatus;
    hl7::OrderStatus newOrderStatus;
    hl7::OrderEvent success;
    hl7::OrderEvent refusal;
};

void Hl7HostWorker::handleCancelOrder(std::shared_ptr<hl7::OrderMessage> message)
{
    static const EndOfOrder cancel{"canceling",
                                   "cancel",
                                   {QStringLiteral("SCHEDULED")},
                                   QStringLiteral("CANCELED"),
                                   hl7::OrderStatus::CA,
                                   hl7::OrderEvent::CR,
                                   hl7::OrderEvent::UC};
    endOrder(std::move(message), cancel);
}

void Hl7HostWorker::handleDiscontinueOrder(std::shared_ptr<hl7::OrderMessage> message)
{
    static const EndOfOrder discontinue{
        "discontinue",
        "discontinue",
        {QStringLiteral("SCHEDULED"), QStringLiteral("IN PROGRESS"), QStringLiteral("IN_PROGRESS")},
        QStringLiteral("DISCONTINUED"),
        hl7::OrderStatus::DC,
        hl7::OrderEvent::DR,
        hl7::OrderEvent::UD};
    endOrder(std::move(message), discontinue);
}

void Hl7HostWorker::endOrder(std::shared_ptr<hl7::OrderMessage> message, const EndOfOrder& kind)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    const qint64 logId = g_sid.localData();
    auto refuse = [&](hl7::AckCode code) {
        connection->rollbackTransaction();
        sendMessage(createAnswerErrorMessage(code, kind.refusal, message, *m_converter), connection);
    };

    if (!connection->startTransaction()) {
        sendMessage(createAnswerErrorMessage(hl7::AckCode::AR, kind.refusal, message, *m_converter), connection);
        return;
    }
    hl7::DAO::Order order;
    if (!order.find(message->orderId(), connection)) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order for " << kind.logWord << " is not find";
        refuse(hl7::AckCode::AE);
        return;
    }
    // Only the system that placed an order may end it; any other listed
    // sender is refused like an unknown order.
    if (order.id != 0 && order.senderName != message->header()->sender()) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order for " << kind.shortWord << " was placed by another sender";
        refuse(hl7::AckCode::AE);
        return;
    }
    if (order.id != 0 && order.status == static_cast<qint16>(kind.newOrderStatus)) {
        connection->commitTransaction();
        sendMessage(createAnswerSuccessMessage(message, kind.success, *m_converter), connection);
        return;
    }
    if (static_cast<quint64>(order.idMwl) != message->procedureId()) {
        LOG_WARN(hl7::serviceLogSource, logId)
            << "Order for " << kind.shortWord << " procedure ID not manch to ID in message";
        refuse(hl7::AckCode::AE);
        return;
    }
    QString stepStatus;
    const int stepId = static_cast<int>(message->stepId());
    if (!MWLDAO::selectScheduledStepStatus(order.idMwl, stepId, stepStatus, connection)) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order with MWL steps for " << kind.logWord << " is not find";
        refuse(hl7::AckCode::AE);
        return;
    }
    if (!kind.allowedStepStatuses.contains(stepStatus)) {
        LOG_WARN(hl7::serviceLogSource, logId)
            << "Order with MWL cannot " << kind.logWord << " from current status " << stepStatus;
        refuse(hl7::AckCode::AE);
        return;
    }
    if (!MWLDAO::updateScheduledStepStatus(stepId, kind.newStepStatus, connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot update MWL status in DB";
        refuse(hl7::AckCode::AE);
        return;
    }
    if (!order.updateStatus(kind.newOrderStatus, connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot update HL7 order status in DB";
        refuse(hl7::AckCode::AE);
        return;
    }
    if (!connection->commitTransaction()) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store into DB.";
        refuse(hl7::AckCode::AR);
        return;
    }
    sendMessage(createAnswerSuccessMessage(message, kind.success, *m_converter), connection);
}
