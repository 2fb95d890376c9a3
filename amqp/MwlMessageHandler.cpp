/*
 * Turns one AMQP worklist message into a database change. processMwlMessage checks the body,
 * parses it as XML and dispatches on which command element it holds. A create command is read
 * field by field from its single procedure element into a worklist entry with its steps, then
 * stored unless an equal entry already exists. A status command sets one status for an accession
 * number. Every failure returns false with a reason text in the result, and create commands from
 * different pool threads share one mutex around the look-up and the insert.
 */
#include "amqp/MwlMessageHandler.h"

#include "core/Log.h"
#include "database/DAOFacade.h"

#include <QDomDocument>
#include <QDomElement>
#include <QMutex>

#include <dcmtk/dcmdata/dcuid.h>

namespace MwlMessageHandler {

namespace {

// The study_uid value that asks this server to make a new UID instead of using the one sent.
const QString ServerStudyUid = QStringLiteral(":SERVER");

// Handlers run on up to eight pool threads. A redelivered create command can
// arrive while its first delivery is still being stored; the look-up for an
// equal entry and the insert therefore run one create at a time.
QMutex createMutex;

// Logs why a command failed and keeps the text for the caller.
bool fail(const QString& reason, QString* failureReason)
{
    Log::warning(reason, LogRanks::exchangeService);
    // A null pointer skips only the copy; the warning is logged either way. The function always
    // returns false, so callers can write return fail(...).
    if (failureReason)
        *failureReason = reason;
    return false;
}

// The text of the first descendant element of that name; empty when absent.
QString firstText(const QDomElement& parent, const QString& name)
{
    // elementsByTagName searches all descendants, not only children, so a name that also occurs
    // inside a nested element such as a step matches there when it comes first in document order.
    const QDomNodeList list = parent.elementsByTagName(name);
    return list.isEmpty() ? QString() : list.at(0).toElement().text();
}

bool processStatusCommand(const QDomElement& command, const QString& status, const QString& commandName,
                          QString* failureReason)
{
    // Exactly one accession_number must appear anywhere under the command; none or two are
    // rejected before the store is touched.
    const QDomNodeList numbers = command.elementsByTagName(QStringLiteral("accession_number"));
    if (numbers.size() != 1)
        return fail(commandName + QStringLiteral(": xml format is wrong"), failureReason);
    const QString accessionNumber = numbers.at(0).toElement().text();
    if (accessionNumber.isEmpty())
        return fail(commandName + QStringLiteral(": failed to get AccessionNumber"), failureReason);
    if (!DAOFacade::updateScheduledStepStatus(accessionNumber, status)) {
        if (failureReason)
            *failureReason = commandName + QStringLiteral(": the step status could not be stored");
        return false;
    }
    return true;
}

QString newStudyUid()
{
    // Large enough for a DICOM UID, which is at most 64 characters plus the terminating zero.
    char uid[100];
    // dcmtk builds a new unique UID under the given root prefix, so each call returns a different
    // value.
    dcmGenerateUniqueIdentifier(uid, "1.2.276.0.7230010.3.1.2");
    return QString::fromLatin1(uid);
}

} // namespace

Amqp::MessageHandlerResult processMwlMessage(long long deliveryTag, const QByteArray& body, const std::string& hash)
{
    LOG_INFO(LogRanks::exchangeService, -1) << "Processing message with delivery tag " << deliveryTag << " and hash "
                                             << QString::fromStdString(hash);
    // Starts as a failure; only a command branch that succeeds sets success, so every early return
    // reports failure.
    Amqp::MessageHandlerResult result{deliveryTag, false, QString()};
    if (body.isEmpty()) {
        fail(QStringLiteral("MwlMessageHandler: xml body is empty"), &result.failureReason);
        return result;
    }
    // The full body reaches the trace log only after the emptiness check.
    LOG_TRACE(LogRanks::exchangeService, -1) << "Incoming message: " << QString::fromUtf8(body);

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    // Namespace processing is off, so tags are matched by their literal names. On a parse error
    // Qt's message, line and column go into the reason, as in "... at 3:17".
    if (!document.setContent(body, false, &message, &line, &column)) {
        fail(QStringLiteral("MwlMessageHandler: parsing xml failed. Error: %1 at %2:%3")
                 .arg(message, QString::number(line), QString::number(column)),
             &result.failureReason);
        return result;
    }

    const QDomNodeList create = document.elementsByTagName(QStringLiteral("mwl"));
    const QDomNodeList missed = document.elementsByTagName(QStringLiteral("mwl-missed"));
    const QDomNodeList canceled = document.elementsByTagName(QStringLiteral("mwl-canceled"));
    // Order decides: a document with one mwl element is a create even if it also has a status
    // element. Each kind must occur exactly once, so a body with two mwl elements and no status
    // element ends as "Unknown MWL command".
    if (create.size() == 1)
        result.success = processCreateMwlCommand(create, deliveryTag, &result.failureReason);
    else if (missed.size() == 1)
        result.success = processStatusCommand(missed.at(0).toElement(), QStringLiteral("MISSED"),
                                              QStringLiteral("MWLChangeStatusToMissedCommand"), &result.failureReason);
    else if (canceled.size() == 1)
        result.success = processStatusCommand(canceled.at(0).toElement(), QStringLiteral("CANCELED"),
                                              QStringLiteral("MWLChangeStatusToCancelCommand"), &result.failureReason);
    else
        fail(QStringLiteral("Unknown MWL command"), &result.failureReason);
    return result;
}

bool processCreateMwlCommand(const QDomNodeList& mwlElements, long long, QString* failureReason)
{
    // Only the first mwl element is searched; the caller has checked there is exactly one.
    const QDomNodeList procedures = mwlElements.at(0).toElement().elementsByTagName(QStringLiteral("procedure"));
    if (procedures.size() != 1)
        return fail(QStringLiteral("MWLInsertCommand: incorrect xml INSERT MWL command"), failureReason);
    const QDomElement procedure = procedures.at(0).toElement();
    ScheduledProceduresWorklist entry;

    bool ok = false;
    // A missing patient_id gives empty text, which toInt rejects just as it rejects "12a", so the
    // command fails here.
    entry.patientNumber = firstText(procedure, QStringLiteral("patient_id")).toInt(&ok, 10);
    if (!ok)
        return fail(QStringLiteral("MWLInsertCommand: can not get patientID"), failureReason);
    entry.patientId = firstText(procedure, QStringLiteral("pid"));
    entry.patientName = firstText(procedure, QStringLiteral("patient_name"));
    entry.patientSex = firstText(procedure, QStringLiteral("patient_sex"));
    entry.patientBirthDate = firstText(procedure, QStringLiteral("patient_dob"));
    entry.patientWeight = firstText(procedure, QStringLiteral("patient_weight"));
    entry.patientHeight = firstText(procedure, QStringLiteral("patient_height"));
    entry.militaryRank = firstText(procedure, QStringLiteral("military_rank"));
    entry.medicalAlerts = firstText(procedure, QStringLiteral("medical_alerts"));
    entry.referringPhysicianName = firstText(procedure, QStringLiteral("referring_physician_name"));
    entry.requestingPhysicianName = firstText(procedure, QStringLiteral("requesting_physician_name"));
    // pregnancy_status is required as well: empty text or a value outside the short range, such as
    // 40000, fails.
    entry.pregnancyStatus = firstText(procedure, QStringLiteral("pregnancy_status")).toShort(&ok, 10);
    if (!ok)
        return fail(QStringLiteral("MWLInsertCommand: can not get pregnancyStatus"), failureReason);
    const QString studyUid = firstText(procedure, QStringLiteral("study_uid"));
    const bool serverMadeUid = studyUid == ServerStudyUid;
    // Any other study_uid text, empty included, is stored as sent.
    entry.studyInstanceUid = serverMadeUid ? newStudyUid() : studyUid;
    entry.setAccessionNumber(firstText(procedure, QStringLiteral("accession_number")));
    entry.setAdmissionId(firstText(procedure, QStringLiteral("admission_id")));
    entry.procedureDescription = firstText(procedure, QStringLiteral("proc_description"));
    entry.procedureCodeValue = firstText(procedure, QStringLiteral("rpcs_code_value"));
    entry.procedureCodingSchemeVersion = firstText(procedure, QStringLiteral("rpcs_coding_scheme_version"));
    entry.procedureCodingSchemeDesignator = firstText(procedure, QStringLiteral("rpcs_coding_scheme_designator"));
    entry.procedureCodeMeaning = firstText(procedure, QStringLiteral("rpcs_code_meaning"));

    // Every step element under the procedure becomes one step; with none, the entry is stored
    // without steps.
    const QDomNodeList steps = procedure.elementsByTagName(QStringLiteral("step"));
    for (int i = 0; i < steps.size(); ++i) {
        const QDomElement element = steps.at(i).toElement();
        ScheduledProcedureStep step;
        step.modality = firstText(element, QStringLiteral("modality"));
        step.stationAeTitle = firstText(element, QStringLiteral("station_ae_title"));
        step.startDate = firstText(element, QStringLiteral("start_date"));
        step.startTime = firstText(element, QStringLiteral("start_time"));
        step.description = firstText(element, QStringLiteral("step_description"));
        step.physicianName = firstText(element, QStringLiteral("physician_name"));
        step.protocolCodeValue = firstText(element, QStringLiteral("spcs_code_value"));
        step.protocolCodingSchemeVersion = firstText(element, QStringLiteral("spcs_coding_scheme_version"));
        step.protocolCodingSchemeDesignator = firstText(element, QStringLiteral("spcs_coding_scheme_designator"));
        step.protocolCodeMeaning = firstText(element, QStringLiteral("spcs_code_meaning"));
        entry.steps.append(step);
    }

    // A study UID this server made up differs on every delivery, so it does
    // not tell a repeated command apart.
    QMutexLocker lock(&createMutex);
    // Stays -1 unless the look-up finds an equal stored entry. The lock is held until the function
    // returns, so it covers the insert too.
    int existingId = -1;
    // A failed look-up counts as a failure, not as a miss: storing anyway could add a duplicate.
    if (!DAOFacade::findEqualScheduledProceduresWorklist(entry, !serverMadeUid, existingId)) {
        if (failureReason)
            *failureReason = QStringLiteral("MWLInsertCommand: could not look for an equal stored entry");
        return false;
    }
    // A redelivered command reports success, so its delivery is settled as handled instead of
    // failing again.
    if (existingId > 0) {
        LOG_INFO(LogRanks::exchangeService, -1)
            << "MWLInsertCommand: the entry is already stored with id " << existingId << "; nothing is added";
        return true;
    }
    if (!DAOFacade::insertScheduledProceduresWorklist(entry)) {
        if (failureReason)
            *failureReason = QStringLiteral("MWLInsertCommand: the entry could not be stored");
        return false;
    }
    return true;
}

} // namespace MwlMessageHandler
