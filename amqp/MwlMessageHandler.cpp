#include "amqp/MwlMessageHandler.h"

#include "core/Log.h"
#include "database/DAOFacade.h"

#include <QDomDocument>
#include <QDomElement>

#include <dcmtk/dcmdata/dcuid.h>

namespace MwlMessageHandler {

namespace {

// The text of the first descendant element of that name; empty when absent.
QString firstText(const QDomElement& parent, const QString& name)
{
    const QDomNodeList list = parent.elementsByTagName(name);
    return list.isEmpty() ? QString() : list.at(0).toElement().text();
}

bool processStatusCommand(const QDomElement& command, const QString& status, const QString& commandName)
{
    const QDomNodeList numbers = command.elementsByTagName(QStringLiteral("accession_number"));
    if (numbers.size() != 1) {
        Log::warning(commandName + QStringLiteral(": xml format is wrong"), LogRanks::exchangeService);
        return false;
    }
    const QString accessionNumber = numbers.at(0).toElement().text();
    if (accessionNumber.isEmpty()) {
        Log::warning(commandName + QStringLiteral(": failed to get AccessionNumber"), LogRanks::exchangeService);
        return false;
    }
    return DAOFacade::updateScheduledStepStatus(accessionNumber, status);
}

QString newStudyUid()
{
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, "1.2.276.0.7230010.3.1.2");
    return QString::fromLatin1(uid);
}

} // namespace

Amqp::MessageHandlerResult processMwlMessage(long long deliveryTag, const QByteArray& body, const std::string& hash)
{
    LOG_INFO(LogRanks::exchangeService, -1) << "Processing message with delivery tag " << deliveryTag << " and hash "
                                             << QString::fromStdString(hash);
    const Amqp::MessageHandlerResult failure{deliveryTag, false};
    if (body.isEmpty()) {
        Log::warning(QStringLiteral("MwlMessageHandler: xml body is empty"), LogRanks::exchangeService);
        return failure;
    }
    LOG_TRACE(LogRanks::exchangeService, -1) << "Incoming message: " << QString::fromUtf8(body);

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(body, false, &message, &line, &column)) {
        LOG_WARN(LogRanks::exchangeService, -1) << "MwlMessageHandler: parsing xml failed. Error: " << message << " at "
                                                 << line << ":" << column;
        return failure;
    }

    const QDomNodeList create = document.elementsByTagName(QStringLiteral("mwl"));
    if (create.size() == 1)
        return {deliveryTag, processCreateMwlCommand(create, deliveryTag)};
    const QDomNodeList missed = document.elementsByTagName(QStringLiteral("mwl-missed"));
    if (missed.size() == 1)
        return {deliveryTag, processStatusCommand(missed.at(0).toElement(), QStringLiteral("MISSED"),
                                                  QStringLiteral("MWLChangeStatusToMissedCommand"))};
    const QDomNodeList canceled = document.elementsByTagName(QStringLiteral("mwl-canceled"));
    if (canceled.size() == 1)
        return {deliveryTag, processStatusCommand(canceled.at(0).toElement(), QStringLiteral("CANCELED"),
                                                  QStringLiteral("MWLChangeStatusToCancelCommand"))};
    Log::warning(QStringLiteral("Unknown MWL command"), LogRanks::exchangeService);
    return failure;
}

bool processCreateMwlCommand(const QDomNodeList& mwlElements, long long)
{
    const QDomNodeList procedures = mwlElements.at(0).toElement().elementsByTagName(QStringLiteral("procedure"));
    if (procedures.size() != 1) {
        Log::warning(QStringLiteral("MWLInsertCommand: incorrect xml INSERT MWL command"), LogRanks::exchangeService);
        return false;
    }
    const QDomElement procedure = procedures.at(0).toElement();
    ScheduledProceduresWorklist entry;

    bool ok = false;
    entry.patientNumber = firstText(procedure, QStringLiteral("patient_id")).toInt(&ok, 10);
    if (!ok) {
        Log::warning(QStringLiteral("MWLInsertCommand: can not get patientID"), LogRanks::exchangeService);
        return false;
    }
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
    entry.pregnancyStatus = firstText(procedure, QStringLiteral("pregnancy_status")).toShort(&ok, 10);
    if (!ok) {
        Log::warning(QStringLiteral("MWLInsertCommand: can not get pregnancyStatus"), LogRanks::exchangeService);
        return false;
    }
    const QString studyUid = firstText(procedure, QStringLiteral("study_uid"));
    entry.studyInstanceUid = studyUid == QLatin1String(":SERVER") ? newStudyUid() : studyUid;
    entry.setAccessionNumber(firstText(procedure, QStringLiteral("accession_number")));
    entry.setAdmissionId(firstText(procedure, QStringLiteral("admission_id")));
    entry.procedureDescription = firstText(procedure, QStringLiteral("proc_description"));
    entry.procedureCodeValue = firstText(procedure, QStringLiteral("rpcs_code_value"));
    entry.procedureCodingSchemeVersion = firstText(procedure, QStringLiteral("rpcs_coding_scheme_version"));
    entry.procedureCodingSchemeDesignator = firstText(procedure, QStringLiteral("rpcs_coding_scheme_designator"));
    entry.procedureCodeMeaning = firstText(procedure, QStringLiteral("rpcs_code_meaning"));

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
    return DAOFacade::insertScheduledProceduresWorklist(entry);
}

} // namespace MwlMessageHandler
