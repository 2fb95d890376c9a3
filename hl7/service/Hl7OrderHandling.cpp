/*
 * Turns HL7 order messages into worklist entries and HL7_ORDER rows, and answers them. A new order
 * is converted to a worklist entry and checked against column limits before any transaction opens.
 * Inside one transaction it is then checked against an active order with the same placer number,
 * stored as a worklist entry plus an order row, committed, and answered with the new ids and Study
 * Instance UID. Cancel and discontinue share endOrder, which an EndOfOrder record configures: it
 * checks that the order exists and matches the sender, patient, placer number, procedure and step,
 * then moves the step and the order to their end status together. The entryFields table drives
 * both the length check and the comparison of a repeated order.
 */
#include "hl7/service/Hl7HostWorker.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/ScheduledProceduresWorklist.h"
#include "hl7/model/MSH.h"
#include "hl7/model/OrderResponseMessage.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <functional>
#include <vector>

namespace {

// Root passed to dcmGenerateUniqueIdentifier when an order brings no Study Instance UID of its
// own.
const char* const studyUidRoot = "1.2.276.0.7230010.3.1.2";

// Cause text of every AR answer given for a failed database step.
const QString databaseDown = QStringLiteral("Database not available");
// The most characters the order's table keeps of the placer order number.
constexpr int placerLimit = 255;

// The cast yields null when the converter returns no message or a message of another type; then no
// event is set and null is returned.
std::shared_ptr<hl7::OrderResponseMessage> answer(const HL7Converter& converter, hl7::AckCode code,
                                                  hl7::ErrorCode error, const hl7::MsgPtr& message,
                                                  hl7::OrderEvent event, const QString& errorText = QString())
{
    auto response = std::dynamic_pointer_cast<hl7::OrderResponseMessage>(
        converter.createAnswerMessage(code, error, message, errorText));
    if (response)
        response->setOrderEvent(event);
    return response;
}

// ORC-2 as kept with the order: number, then namespace when given.
QString placerText(const hl7::types::EI& placer)
{
    // Without a number there is no placer at all, even when a namespace is given. Number "123"
    // with namespace "HIS" gives "123^HIS"; number "123" alone gives "123".
    if (placer.entityIdentifier.isEmpty())
        return QString();
    return placer.namespaceId.isEmpty() ? placer.entityIdentifier
                                        : placer.entityIdentifier + QLatin1Char('^') + placer.namespaceId;
}

QString patientIdOf(const hl7::OrderMessage& message)
{
    // A patient that cannot be converted compares as an empty ID instead of throwing into
    // endOrder.
    try {
        return message.patient().id;
    } catch (const hl7::ConvertToDicomError&) {
        return QString();
    }
}

QString convertHl7ToDicomSex(hl7::PatientSex sex)
{
    // F and M map directly, O and A both become "O", and any other value leaves the DICOM sex
    // empty.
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
    // Milliseconds are written only when nonzero: 10:05:30.250 gives "10:05:30.250", while
    // 10:05:30.000 gives "10:05:30".
    return time.toString(time.msec() > 0 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

// The worklist entry an order asks for; throws hl7::ConvertToDicomError when
// a value has no DICOM form.
ScheduledProceduresWorklist worklistEntry(const hl7::OrderMessage& message)
{
    // Any of these three reads may throw hl7::ConvertToDicomError, which is passed on to the
    // caller.
    const hl7::PatientInfo patient = message.patient();
    const hl7::RequestProcedure procedure = message.procedureInfo();
    const hl7::ProcedureStep stepInfo = message.stepInfo();

    ScheduledProceduresWorklist entry;
    entry.patientNumber = 0;
    entry.patientId = hl7::dicomValueText(patient.id);
    entry.patientName = patient.name;
    entry.patientSex = convertHl7ToDicomSex(patient.sex);
    // An invalid or missing birth date is stored as empty text.
    entry.patientBirthDate = patient.birthDate.isValid() ? patient.birthDate.toString(QStringLiteral("yyyyMMdd"))
                                                         : QString();
    // Six significant digits: 72.5 gives "72.5", but 1234567 gives "1.23457e+06".
    entry.patientWeight = QString::number(patient.weight, 'g', 6);
    entry.patientHeight = QString::number(patient.height, 'g', 6);
    entry.pregnancyStatus = static_cast<qint16>(patient.pregnancyStatus);
    // The value may be empty here. handleNewOrder generates a UID only after its checks, so the
    // length check and the repeat comparison see what the sender sent.
    entry.studyInstanceUid = procedure.studyInstanceUid;
    entry.procedureDescription = hl7::dicomValueText(procedure.description);
    entry.procedureCodeValue = procedure.codeValue;
    entry.procedureCodingSchemeDesignator = procedure.codingSchemeDesignator;
    entry.procedureCodingSchemeVersion = procedure.codingSchemeVersion;
    entry.procedureCodeMeaning = hl7::dicomValueText(procedure.codeMeaning);
    entry.referringPhysicianName = procedure.referringPhysician;
    entry.requestingPhysicianName = procedure.requestingPhysician;
    entry.medicalAlerts = hl7::dicomValueText(patient.additionalInfo);
    entry.militaryRank = hl7::dicomValueText(patient.militaryStatus);
    entry.setAccessionNumber(hl7::dicomValueText(procedure.accessionNumber));
    entry.setAdmissionId(hl7::dicomValueText(procedure.admissionId));

    // Each order yields exactly one step.
    ScheduledProcedureStep step;
    step.modality = stepInfo.modality;
    step.stationAeTitle = stepInfo.stationAeTitle;
    step.startDate = stepInfo.startDateTime.date().toString(QStringLiteral("yyyyMMdd"));
    step.startTime = dicomTime(stepInfo.startDateTime.time());
    step.description = hl7::dicomValueText(stepInfo.description);
    step.physicianName = stepInfo.performingPhysician;
    // New steps always start SCHEDULED, a status that both cancel and discontinue accept.
    step.status = QStringLiteral("SCHEDULED");
    step.protocolCodeValue = stepInfo.codeValue;
    step.protocolCodingSchemeDesignator = stepInfo.codingSchemeDesignator;
    step.protocolCodingSchemeVersion = stepInfo.codingSchemeVersion;
    step.protocolCodeMeaning = hl7::dicomValueText(stepInfo.codeMeaning);
    entry.steps.append(step);
    return entry;
}

// One value of a worklist entry as an order gives it: what the sender calls
// it, and the most characters its column keeps (0: no limit).
struct EntryField
{
    // Appears in log lines and in the answer text sent back to the sender.
    const char* name;
    // Compared with QString::size, which counts UTF-16 code units.
    int limit;
    std::function<QString(const ScheduledProceduresWorklist&)> value;
};

// The table is built once, on the first call. Its order decides which field overLongField and
// changedField name first. An entry without steps reads as a default step, so first() is never
// called on an empty list. Fields with limit 0 are compared but never length-checked.
const std::vector<EntryField>& entryFields()
{
    using Entry = ScheduledProceduresWorklist;
    auto step = [](const Entry& entry) { return entry.steps.isEmpty() ? ScheduledProcedureStep() : entry.steps.first(); };
    static const std::vector<EntryField> fields{
        {"patient ID (PID-3)", 255, [](const Entry& e) { return e.patientId; }},
        {"patient name (PID-5)", 255, [](const Entry& e) { return e.patientName; }},
        {"birth date (PID-7)", 32, [](const Entry& e) { return e.patientBirthDate; }},
        {"sex (PID-8)", 16, [](const Entry& e) { return e.patientSex; }},
        {"weight", 32, [](const Entry& e) { return e.patientWeight; }},
        {"height", 32, [](const Entry& e) { return e.patientHeight; }},
        {"pregnancy status", 0, [](const Entry& e) { return QString::number(e.pregnancyStatus); }},
        {"military status (PID-27)", 255, [](const Entry& e) { return e.militaryRank; }},
        {"medical alerts", 0, [](const Entry& e) { return e.medicalAlerts; }},
        {"procedure code", 255, [](const Entry& e) { return e.procedureCodeValue; }},
        {"procedure coding scheme", 255, [](const Entry& e) { return e.procedureCodingSchemeDesignator; }},
        {"procedure coding scheme version", 255, [](const Entry& e) { return e.procedureCodingSchemeVersion; }},
        {"procedure code meaning", 0, [](const Entry& e) { return e.procedureCodeMeaning; }},
        {"procedure description", 0, [](const Entry& e) { return e.procedureDescription; }},
        {"accession number", 255, [](const Entry& e) { return e.getAccessionNumber(); }},
        {"admission ID", 255, [](const Entry& e) { return e.getAdmissionId(); }},
        {"Study Instance UID (ZDS-1)", 255, [](const Entry& e) { return e.studyInstanceUid; }},
        {"referring physician", 255, [](const Entry& e) { return e.referringPhysicianName; }},
        {"requesting physician", 255, [](const Entry& e) { return e.requestingPhysicianName; }},
        {"modality", 64, [step](const Entry& e) { return step(e).modality; }},
        {"station AE title", 64, [step](const Entry& e) { return step(e).stationAeTitle; }},
        {"scheduled start date", 32, [step](const Entry& e) { return step(e).startDate; }},
        {"scheduled start time", 32, [step](const Entry& e) { return step(e).startTime; }},
        {"step description", 0, [step](const Entry& e) { return step(e).description; }},
        {"performing physician", 255, [step](const Entry& e) { return step(e).physicianName; }},
        {"protocol code", 255, [step](const Entry& e) { return step(e).protocolCodeValue; }},
        {"protocol coding scheme", 255, [step](const Entry& e) { return step(e).protocolCodingSchemeDesignator; }},
        {"protocol coding scheme version", 255,
         [step](const Entry& e) { return step(e).protocolCodingSchemeVersion; }},
        {"protocol code meaning", 0, [step](const Entry& e) { return step(e).protocolCodeMeaning; }},
    };
    return fields;
}

// The first value of the entry longer than its column keeps; empty when
// every one fits.
QString overLongField(const ScheduledProceduresWorklist& entry)
{
    // Fields with limit 0 are skipped. A patient ID of 256 characters returns "patient ID
    // (PID-3)".
    for (const EntryField& field : entryFields()) {
        if (field.limit > 0 && field.value(entry).size() > field.limit)
            return QString::fromLatin1(field.name);
    }
    return QString();
}

// The first value in which two orders' entries differ; empty when they ask
// for the same.
QString changedField(const ScheduledProceduresWorklist& first, const ScheduledProceduresWorklist& again)
{
    // Every field is compared as exact text, including the fields without a limit.
    for (const EntryField& field : entryFields()) {
        if (field.value(first) != field.value(again))
            return QString::fromLatin1(field.name);
    }
    return QString();
}

} // namespace

// The success order response; null when MSH-16 does not ask for it.
hl7::MsgPtr createAnswerSuccessMessage(const hl7::MsgPtr& message, hl7::OrderEvent event,
                                       const HL7Converter& converter)
{
    // MSH-16 decides this, so a null return is the normal case rather than a failure.
    if (!hl7::asksAfterSuccess(message->header()->processingAck()))
        return nullptr;
    return answer(converter, hl7::AckCode::AA, hl7::ErrorCode::NoError, message, event);
}

// The error order response naming its cause; null when MSH-16 does not ask
// for it.
hl7::MsgPtr createAnswerErrorMessage(hl7::AckCode ackCode, hl7::OrderEvent event, const hl7::MsgPtr& message,
                                     const HL7Converter& converter, hl7::ErrorCode error, const QString& cause)
{
    if (!hl7::asksAfterError(message->header()->processingAck()))
        return nullptr;
    return answer(converter, ackCode, error, message, event, cause);
}

// Conversion and length checks run before any transaction opens, so these refusals leave the
// database untouched. Every answer this method builds carries the UA event on error.
void Hl7HostWorker::handleNewOrder(std::shared_ptr<hl7::OrderMessage> message, const QString& receivedAt)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    const qint64 logId = g_sid.localData();
    auto refuse = [&](hl7::AckCode code, hl7::ErrorCode error, const QString& cause) {
        return createAnswerErrorMessage(code, hl7::OrderEvent::UA, message, *m_converter, error, cause);
    };
    auto databaseRefusal = [&] {
        return refuse(hl7::AckCode::AR, hl7::ErrorCode::ApplicationInternalError, databaseDown);
    };

    ScheduledProceduresWorklist entry;
    try {
        // A value that has no DICOM form is the message's fault, so it is answered AE
        // DataTypeError rather than as a database failure.
        entry = worklistEntry(*message);
    } catch (const hl7::ConvertToDicomError&) {
        LOG_ERROR(hl7::serviceLogSource, m_workerSerial) << "Cannot convert HL7 message to DICOM MWL";
        sendMessage(refuse(hl7::AckCode::AE, hl7::ErrorCode::DataTypeError,
                           QStringLiteral("Value without a DICOM form")),
                    connection);
        return;
    }
    const QString placer = placerText(message->placerOrderNumber());
    // A value the worklist cannot keep whole is the sender's to fix: refused
    // with its name, never taken for a database failure to resend for ever.
    const QString tooLong = placer.size() > placerLimit ? QStringLiteral("placer order number (ORC-2)")
                                                        : overLongField(entry);
    // The placer is checked first, so when it is too long, over-long entry fields are not named.
    // The log keeps at most placerLimit characters of it.
    if (!tooLong.isEmpty()) {
        LOG_WARN(hl7::serviceLogSource, logId) << "HL7 order " << placer.left(placerLimit) << " refused: its " << tooLong
                                               << " is too long";
        sendMessage(refuse(hl7::AckCode::AE, hl7::ErrorCode::TableValueNotFound,
                           QStringLiteral("Value too long: %1").arg(tooLong)),
                    connection);
        return;
    }

    // From here on, every failed database step is answered AR with databaseDown.
    if (!connection->startTransaction()) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store MWL into DB. Transaction is not opened";
        sendMessage(-1, databaseRefusal());
        return;
    }
    std::shared_ptr<hl7::MSH> header = message->header();
    // Without a placer number no duplicate check is possible, so every such message creates a new
    // entry.
    if (!placer.isEmpty()) {
        // An order sent again (the sender missed our answer) is answered as
        // the first time and creates nothing. Once the first has ended the
        // sender may use its number for a new order.
        hl7::DAO::Order first;
        ScheduledProceduresWorklist firstEntry;
        // Either failure counts as a database failure: the lookup statement failing, or an active
        // order being found whose worklist entry cannot be read. findMwlById runs only when an
        // order was found.
        if (!first.findActiveByPlacer(header->sender(), placer, connection)
            || (first.id != 0
                && !MWLDAO::findMwlById(firstEntry, static_cast<quint64>(first.idMwl), connection))) {
            LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot look up HL7 order in DB.";
            connection->rollbackTransaction();
            sendMessage(-1, databaseRefusal());
            return;
        }
        // Nothing is written for a repeat or a clash, so the transaction is rolled back before
        // answering.
        if (first.id != 0) {
            connection->rollbackTransaction();
            // Only the same order sent again is answered as the first: the
            // same number for another exam, or with other values, would
            // leave the worklist with values the answer says were taken.
            const QString differs = changedContent(first, firstEntry, entry);
            if (differs.isEmpty()) {
                // Answered with the first order's ids and its stored entry, not with the new
                // message's values.
                answerRepeatedOrder(message, first, firstEntry);
                return;
            }
            LOG_WARN(hl7::serviceLogSource, logId)
                << "HL7 order " << placer << " from " << first.senderName << " refused: its placer order number "
                << "belongs to active order " << first.id << " of another " << differs;
            // The sender is told which value differs, so it can tell reuse of a number apart from
            // a resend.
            sendMessage(refuse(hl7::AckCode::AE, hl7::ErrorCode::DuplicateKeyIdentifier,
                               QStringLiteral("Placer order number (ORC-2/OBR-2) is in use by an active order with "
                                              "another %1")
                                   .arg(differs)),
                        connection);
            return;
        }
    }
    // Generated only after the checks, so a repeated order without a UID is never compared against
    // a generated one. The buffer holds the at most 64 characters of a DICOM UID plus the
    // terminator.
    if (entry.studyInstanceUid.isEmpty()) {
        char uid[100];
        entry.studyInstanceUid = QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, studyUidRoot));
    }
    // The order row links to the entry through entry.id, so the entry is stored first.
    if (!MWLDAO::insertScheduledProceduresWorklist(entry, connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store MWL into DB.";
        connection->rollbackTransaction();
        sendMessage(-1, databaseRefusal());
        return;
    }

    hl7::DAO::Order order;
    // The raw message is kept so that cancels and repeats can decode what was first asked for.
    order.rawMsg = m_converter->encodeToDB(message);
    // The message's own charset is used when MSH gives one, otherwise the host's encoding.
    order.charset = header->charset().isEmpty() ? m_host.encoding() : header->charset();
    order.receiverName = header->receiver();
    order.senderName = header->sender();
    order.dateReceiving = receivedAt;
    // A new order starts SC, with its status time equal to the time it was received.
    order.status = static_cast<qint16>(hl7::OrderStatus::SC);
    order.dateStatusUpdate = receivedAt;
    order.idMwl = entry.id;
    order.placerOrder = placer;
    // The rollback also drops the worklist entry stored above, so no entry is left without an
    // order.
    if (!order.insert(connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store HL7 order into DB.";
        connection->rollbackTransaction();
        sendMessage(databaseRefusal(), connection);
        return;
    }
    if (!connection->commitTransaction()) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store into DB.";
        connection->rollbackTransaction();
        sendMessage(databaseRefusal(), connection);
        return;
    }
    // The answer goes out only after the commit, so the ids it carries exist in the database.
    sendMessage(orderAccepted(message, order, entry), connection);
}

// A success answer carries the order id, the worklist entry id and the first step id (0 when there
// is no step). An answer that is null or of another type passes through unchanged.
hl7::MsgPtr Hl7HostWorker::orderAccepted(const std::shared_ptr<hl7::OrderMessage>& message,
                                         const hl7::DAO::Order& order, const ScheduledProceduresWorklist& entry) const
{
    hl7::MsgPtr success = createAnswerSuccessMessage(message, hl7::OrderEvent::OK, *m_converter);
    if (auto response = std::dynamic_pointer_cast<hl7::OrderResponseMessage>(success)) {
        const int stepId = entry.steps.isEmpty() ? 0 : entry.steps.first().id;
        response->setIds(static_cast<unsigned int>(order.id), entry.id, stepId);
        response->setStudyUID(entry.studyInstanceUid);
    }
    return success;
}

// Returns the name of the first differing field, or empty when both orders ask for the same.
QString Hl7HostWorker::changedContent(const hl7::DAO::Order& first, const ScheduledProceduresWorklist& firstEntry,
                                      const ScheduledProceduresWorklist& again) const
{
    // What the first message asked for, read the same way as the new one:
    // the stored entry has a generated Study Instance UID and values the
    // worklist changed since.
    if (auto stored = std::dynamic_pointer_cast<hl7::OrderMessage>(m_converter->decodeFromDB(first.rawMsg))) {
        try {
            return changedField(worklistEntry(*stored), again);
        } catch (const hl7::ConvertToDicomError&) {
        }
    }
    // When the first message cannot be decoded or converted again, only the patient ID and the
    // procedure code are compared, and they are compared against the stored entry.
    if (firstEntry.patientId != again.patientId)
        return QStringLiteral("patient ID (PID-3)");
    if (firstEntry.procedureCodeValue != again.procedureCodeValue)
        return QStringLiteral("procedure code");
    return QString();
}

// Called after the transaction was rolled back, so it sends with a null connection and writes
// nothing.
void Hl7HostWorker::answerRepeatedOrder(const std::shared_ptr<hl7::OrderMessage>& message,
                                        const hl7::DAO::Order& first, const ScheduledProceduresWorklist& entry)
{
    LOG_INFO(hl7::serviceLogSource, g_sid.localData())
        << "HL7 order " << first.placerOrder << " from " << first.senderName << " received again: answered as order "
        << first.id << ", nothing created";
    sendMessage(orderAccepted(message, first, entry), QSharedPointer<SqlConnection>());
}

// What separates a cancel from a discontinue.
struct Hl7HostWorker::EndOfOrder
{
    // Used in log lines.
    const char* logWord;
    // Used in log lines and in the answer's cause text.
    const char* shortWord;
    // Step statuses this end may start from; any other status is refused AE.
    QStringList allowedStepStatuses;
    // Step status written into the worklist.
    QString newStepStatus;
    // Order status written into HL7_ORDER; an order already in it is answered as a success again.
    hl7::OrderStatus newOrderStatus;
    // Event of the success answer.
    hl7::OrderEvent success;
    // Event of every error answer.
    hl7::OrderEvent refusal;
};

// A cancel is accepted only while the step is SCHEDULED.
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

// A discontinue also accepts a step in progress, spelled either with a space or with an
// underscore.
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

// Every refusal goes through refuse, which rolls back before sending, so no path leaves the
// transaction open. The checks run in order: the order exists, its sender, its patient, its placer
// number, its status, its procedure and its step.
void Hl7HostWorker::endOrder(std::shared_ptr<hl7::OrderMessage> message, const EndOfOrder& kind)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    const qint64 logId = g_sid.localData();
    auto refuse = [&](hl7::AckCode code, hl7::ErrorCode error, const QString& cause) {
        connection->rollbackTransaction();
        sendMessage(createAnswerErrorMessage(code, kind.refusal, message, *m_converter, error, cause), connection);
    };
    auto unknownOrder = [&](const QString& cause) {
        refuse(hl7::AckCode::AE, hl7::ErrorCode::UnknownKeyIdentifier, cause);
    };
    auto databaseRefusal = [&] { refuse(hl7::AckCode::AR, hl7::ErrorCode::ApplicationInternalError, databaseDown); };

    // No transaction is open yet, so this path sends directly instead of calling refuse, which
    // would roll back.
    if (!connection->startTransaction()) {
        sendMessage(createAnswerErrorMessage(hl7::AckCode::AR, kind.refusal, message, *m_converter,
                                             hl7::ErrorCode::ApplicationInternalError, databaseDown),
                    connection);
        return;
    }
    hl7::DAO::Order order;
    // A failing statement is answered AR; an order that is not found is answered AE
    // UnknownKeyIdentifier below.
    if (!order.find(message->orderId(), connection)) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order for " << kind.logWord << " is not find";
        databaseRefusal();
        return;
    }
    if (order.id == 0) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order for " << kind.logWord << " is not find";
        unknownOrder(QStringLiteral("Unknown order"));
        return;
    }
    // Only the system that placed an order may end it; any other listed
    // sender is refused like an unknown order.
    if (order.senderName != message->header()->sender()) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order for " << kind.shortWord << " was placed by another sender";
        unknownOrder(QStringLiteral("Order placed by another sender"));
        return;
    }
    // Ids are easy to guess: the request must also name the order's patient
    // and the sender's own number of it.
    auto stored = std::dynamic_pointer_cast<hl7::OrderMessage>(m_converter->decodeFromDB(order.rawMsg));
    // A stored message that cannot be decoded is refused in the same way as one for another
    // patient.
    if (!stored || patientIdOf(*stored) != patientIdOf(*message)) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order for " << kind.shortWord << " is of another patient";
        unknownOrder(QStringLiteral("Patient ID (PID-3) does not match the order"));
        return;
    }
    if (placerText(stored->placerOrderNumber()) != placerText(message->placerOrderNumber())) {
        LOG_WARN(hl7::serviceLogSource, logId)
            << "Order for " << kind.shortWord << " has another placer order number";
        unknownOrder(QStringLiteral("Placer order number (ORC-2) does not match the order"));
        return;
    }
    // Runs before the procedure and step checks. A repeated cancel therefore succeeds even though
    // its step is now CANCELED and not SCHEDULED. A discontinue of a cancelled order continues and
    // is refused with "Step cannot discontinue from status CANCELED".
    if (order.status == static_cast<qint16>(kind.newOrderStatus)) {
        connection->commitTransaction();
        sendMessage(createAnswerSuccessMessage(message, kind.success, *m_converter), connection);
        return;
    }
    // The procedure ID in the message must equal the ID of the order's worklist entry.
    if (static_cast<quint64>(order.idMwl) != message->procedureId()) {
        LOG_WARN(hl7::serviceLogSource, logId)
            << "Order for " << kind.shortWord << " procedure ID not manch to ID in message";
        unknownOrder(QStringLiteral("Requested procedure ID does not match the order"));
        return;
    }
    QString stepStatus;
    const int stepId = static_cast<int>(message->stepId());
    // Any false return is answered as an unknown order, not as a database failure.
    if (!MWLDAO::selectScheduledStepStatus(order.idMwl, stepId, stepStatus, connection)) {
        LOG_WARN(hl7::serviceLogSource, logId) << "Order with MWL steps for " << kind.logWord << " is not find";
        unknownOrder(QStringLiteral("Scheduled procedure step does not match the order"));
        return;
    }
    // A cancel of a step that is IN PROGRESS is answered AE with "Step cannot cancel from status
    // IN PROGRESS".
    if (!kind.allowedStepStatuses.contains(stepStatus)) {
        LOG_WARN(hl7::serviceLogSource, logId)
            << "Order with MWL cannot " << kind.logWord << " from current status " << stepStatus;
        refuse(hl7::AckCode::AE, hl7::ErrorCode::ApplicationInternalError,
               QStringLiteral("Step cannot %1 from status %2").arg(QLatin1String(kind.shortWord), stepStatus));
        return;
    }
    // The step is updated before the order. A failure in either update rolls back both.
    if (!MWLDAO::updateScheduledStepStatus(stepId, kind.newStepStatus, connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot update MWL status in DB";
        databaseRefusal();
        return;
    }
    if (!order.updateStatus(kind.newOrderStatus, connection)) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot update HL7 order status in DB";
        databaseRefusal();
        return;
    }
    if (!connection->commitTransaction()) {
        LOG_ERROR(hl7::serviceLogSource, logId) << "Cannot store into DB.";
        databaseRefusal();
        return;
    }
    // The success answer is sent only after the commit.
    sendMessage(createAnswerSuccessMessage(message, kind.success, *m_converter), connection);
}
