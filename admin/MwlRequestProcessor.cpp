/*
 * Serves the modality worklist endpoints of the administration API. Query parameters become DICOM
 * match keys for MWLResourceProcessor, writes go through DAOFacade, and entries and steps turn
 * into JSON under a fixed set of key names. Handlers that address one step first call
 * checkStepAddress, which validates the procedure uid and step id from the path and confirms the
 * step belongs to that entry. A step reset does all its database work on one SqlConnection inside
 * one transaction, so either every change is kept or none is.
 */
#include "admin/MwlRequestProcessor.h"

#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/MppsDAO.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/worklist/MWLResourceProcessor.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace {

// Each generated function builds its QString once, on first call, and returns a reference to that
// static, so the reference stays valid for the rest of the program.
#define MWL_NAME(function, text)                                                                                       \
    const QString& function()                                                                                          \
    {                                                                                                                  \
        static const QString name = QStringLiteral(text);                                                              \
        return name;                                                                                                   \
    }

// These keys are used both to serialize entries and steps and to read an insert body, so renaming
// one changes the API in both directions.
MWL_NAME(mwlFieldPid, "patientId")
MWL_NAME(mwlFieldPatientName, "patientName")
MWL_NAME(mwlFieldPatientSex, "patientSex")
MWL_NAME(mwlFieldPatientDob, "patientDob")
MWL_NAME(mwlFieldWeight, "weight")
MWL_NAME(mwlFieldHeight, "height")
MWL_NAME(mwlFieldMilitary, "militaryRank")
MWL_NAME(mwlFieldMedicalAlerts, "medicalAlerts")
MWL_NAME(mwlFieldReferringPhysician, "referringPhysician")
MWL_NAME(mwlFieldRequestingPhysician, "requestingPhysician")
MWL_NAME(mwlFieldPregnancyStatus, "pregnancyStatus")
MWL_NAME(mwlFieldStudyUid, "studyUid")
MWL_NAME(mwlFieldAccessionNumber, "accessionNumber")
MWL_NAME(mwlFieldAdmissionId, "admissionId")
MWL_NAME(mwlFieldProcDescription, "procDescription")
MWL_NAME(mwlFieldRpcsCodeValue, "rpcsCodeValue")
MWL_NAME(mwlFieldRpcsCodingSchemeVersion, "rpcsCodingSchemeVersion")
MWL_NAME(mwlFieldRpcsCodingSchemeDesignator, "rpcsCodingSchemeDesignator")
MWL_NAME(mwlFieldRpcsCodeMeaning, "rpcsCodeMeaning")
MWL_NAME(mwlFieldStepStatuses, "stepStatus")
MWL_NAME(mwlFieldStepsArray, "steps")
MWL_NAME(mwlFieldStepId, "id")
MWL_NAME(mwlFieldModality, "modality")
MWL_NAME(mwlFieldStationAeTitle, "stationAeTitle")
MWL_NAME(mwlFieldStartDate, "startDate")
MWL_NAME(mwlFieldStartTime, "startTime")
MWL_NAME(mwlFieldStepDescription, "stepDescription")
MWL_NAME(mwlFieldPhysicianName, "physicianName")
MWL_NAME(mwlFieldStatus, "status")
MWL_NAME(mwlFieldSpcsCodeValue, "spcsCodeValue")
MWL_NAME(mwlFieldSpcsCodingSchemeVersion, "spcsCodingSchemeVersion")
MWL_NAME(mwlFieldSpcsCodingSchemeDesignator, "spcsCodingSchemeDesignator")
MWL_NAME(mwlFieldSpcsCodeMeaning, "spcsCodeMeaning")

MWL_NAME(mwlParamPatientId, "patient-id")
MWL_NAME(mwlParamPatientName, "patient-name")
MWL_NAME(mwlParamPatientSex, "patient-sex")
MWL_NAME(mwlParamPatientDob, "patient-dob")
MWL_NAME(mwlParamAccessionNumber, "accession-number")
MWL_NAME(mwlParamAdmissionId, "admission-id")
MWL_NAME(mwlParamModality, "modality")
MWL_NAME(mwlParamStationAeTitle, "station-ae-title")
MWL_NAME(mwlParamStartDate, "start-date")
MWL_NAME(mwlParamStepDescription, "step-description")
MWL_NAME(mwlParamPhysicianName, "physician-name")
MWL_NAME(mwlParamStatus, "status")
MWL_NAME(mwlParamStartDateAfter, "start-date-after")
MWL_NAME(mwlParamStartDateBefore, "start-date-before")
MWL_NAME(mwlParamSortByAsc, "sort-by-asc")
MWL_NAME(mwlParamSortByDesc, "sort-by-desc")
MWL_NAME(mwlParamProcedureUid, "procedure-uid")
MWL_NAME(mwlParamStepId, "step-id")

#undef MWL_NAME

const QString Scheduled = QStringLiteral("SCHEDULED");
// Named because resetProcedureStepStatus compares a step's status with InProgress and writes
// Scheduled, and both also appear in the status list.
const QString InProgress = QStringLiteral("IN_PROGRESS");

// The step that the path names, checked to belong to the entry: false with
// the answer to give otherwise.
bool checkStepAddress(const AdminParams& params, QString& studyUid, int& stepId, Http::ResponseData& answer)
{
    // The uid is taken as given; only emptiness is checked below.
    studyUid = params.value(mwlParamProcedureUid());
    bool ok = false;
    // Base-10 parse with an ok flag: "abc" or a missing value gives ok false, while "0" or "-3"
    // parse but are refused by the id test that follows.
    stepId = params.value(mwlParamStepId()).toInt(&ok, 10);
    // Malformed addresses are refused before any database access.
    if (!ok || stepId <= 0 || studyUid.isEmpty()) {
        answer = Http::badRequest();
        return false;
    }
    bool exists = false;
    // The return value only says whether the query ran; `exists` holds the answer. So a failed
    // query maps to 500 and a step that is not in this entry maps to 404.
    if (!DAOFacade::isScheduledStepExists(studyUid, stepId, exists)) {
        answer = Http::internalServerError();
        return false;
    }
    if (!exists) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

} // namespace

// The step id is included so that a client can address the step in the delete and reset calls.
QJsonObject serializeScheduledStep(const ScheduledProcedureStep& step)
{
    return QJsonObject{{mwlFieldStepId(), step.id},
                       {mwlFieldModality(), step.modality},
                       {mwlFieldStationAeTitle(), step.stationAeTitle},
                       {mwlFieldStartDate(), step.startDate},
                       {mwlFieldStartTime(), step.startTime},
                       {mwlFieldStepDescription(), step.description},
                       {mwlFieldPhysicianName(), step.physicianName},
                       {mwlFieldStatus(), step.status},
                       {mwlFieldSpcsCodeValue(), step.protocolCodeValue},
                       {mwlFieldSpcsCodingSchemeVersion(), step.protocolCodingSchemeVersion},
                       {mwlFieldSpcsCodingSchemeDesignator(), step.protocolCodingSchemeDesignator},
                       {mwlFieldSpcsCodeMeaning(), step.protocolCodeMeaning}};
}

// Step statuses are always written as an array, even without `withSteps`, so list pages show each
// step's state without the full step objects.
QJsonObject serializeScheduledProceduresWorklist(const ScheduledProceduresWorklist& entry, bool withSteps)
{
    QJsonObject json{{mwlFieldPid(), entry.patientId},
                     {mwlFieldPatientName(), entry.patientName},
                     {mwlFieldPatientSex(), entry.patientSex},
                     {mwlFieldPatientDob(), entry.patientBirthDate},
                     {mwlFieldWeight(), entry.patientWeight},
                     {mwlFieldHeight(), entry.patientHeight},
                     {mwlFieldMilitary(), entry.militaryRank},
                     {mwlFieldMedicalAlerts(), entry.medicalAlerts},
                     {mwlFieldReferringPhysician(), entry.referringPhysicianName},
                     {mwlFieldRequestingPhysician(), entry.requestingPhysicianName},
                     {mwlFieldPregnancyStatus(), entry.pregnancyStatus},
                     {mwlFieldStudyUid(), entry.studyInstanceUid},
                     {mwlFieldAccessionNumber(), entry.getAccessionNumber()},
                     {mwlFieldAdmissionId(), entry.getAdmissionId()},
                     {mwlFieldProcDescription(), entry.procedureDescription},
                     {mwlFieldRpcsCodeValue(), entry.procedureCodeValue},
                     {mwlFieldRpcsCodingSchemeVersion(), entry.procedureCodingSchemeVersion},
                     {mwlFieldRpcsCodingSchemeDesignator(), entry.procedureCodingSchemeDesignator},
                     {mwlFieldRpcsCodeMeaning(), entry.procedureCodeMeaning},
                     {mwlFieldStepStatuses(), QJsonArray::fromStringList(entry.stepStatuses)}};
    // With no steps the "steps" key is left out rather than written as an empty array.
    if (withSteps && !entry.steps.isEmpty()) {
        QJsonArray steps;
        for (const ScheduledProcedureStep& step : entry.steps)
            steps.append(serializeScheduledStep(step));
        json.insert(mwlFieldStepsArray(), steps);
    }
    return json;
}

// The paging window is read first; an invalid window returns the answer that itemWindow prepared,
// and nothing is queried.
Http::ResponseData MwlRequestProcessor::getScheduledProceduresWorklist(const Http::Request& request,
                                                                       const AdminParams&)
{
    AdminRequest::ItemWindow window;
    Http::ResponseData refused;
    if (!AdminRequest::itemWindow(request, window, refused))
        return refused;

    // Values are fully percent-decoded, but QUrlQuery keeps '+' as a literal plus sign.
    const QUrlQuery query(request.url);
    const auto value = [&query](const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); };
    // Turns '+' into spaces, applied only to patient name, step description and physician name;
    // every other parameter keeps its plus signs.
    const auto blanks = [](QString text) { return text.replace(QLatin1Char('+'), QLatin1Char(' ')); };
    DicomValuesHolder keys;
    // Empty or absent parameters are skipped, so they never become match keys.
    const auto set = [&keys](KeysDicom key, const QString& text) {
        if (!text.isEmpty())
            keys.setValue(key, text);
    };
    set(WorklistPid, value(mwlParamPatientId()));
    set(WorklistPatientName, blanks(value(mwlParamPatientName())));
    set(WorklistPatientSex, value(mwlParamPatientSex()));
    set(WorklistPatientBirthDate, value(mwlParamPatientDob()));
    set(WorklistAccessionNumber, value(mwlParamAccessionNumber()));
    set(AdmissionID, value(mwlParamAdmissionId()));
    set(ScheduledModality, value(mwlParamModality()));
    set(ScheduledStationAETitle, value(mwlParamStationAeTitle()));
    set(ScheduledProcedureStepStartDate, value(mwlParamStartDate()));
    set(ScheduledProcedureStepDescription, blanks(value(mwlParamStepDescription())));
    set(ScheduledPerformingPhysicianName, blanks(value(mwlParamPhysicianName())));
    set(ScheduledProcedureStepStatus, value(mwlParamStatus()));
    // A range from the two bounds overrides any exact start-date key set above: after A and before
    // B give "A-B", only after gives "A-", and only before gives "-B".
    const QString after = value(mwlParamStartDateAfter());
    const QString before = value(mwlParamStartDateBefore());
    if (!after.isEmpty() || !before.isEmpty())
        keys.setValue(ScheduledProcedureStepStartDate, QStringLiteral("%1-%2").arg(after, before));

    // sort-by-asc wins when both are given. With neither, sortBy stays empty and ascending is
    // false.
    QString sortBy = value(mwlParamSortByAsc());
    const bool ascending = !sortBy.isEmpty();
    if (!ascending)
        sortBy = value(mwlParamSortByDesc());

    QVector<ScheduledProceduresWorklist> entries;
    int total = 0;
    // findMwl fills one page of entries and writes the match count into `total`; a false return
    // means the query failed.
    if (!MWLResourceProcessor::findMwl(keys, entries, false, &total, window.count, window.offset, sortBy,
                                     ascending))
        return Http::internalServerError();
    // A page past the end has no row to carry the total.
    if (entries.isEmpty() && window.offset > 0) {
        // A second query for one row at offset 0 exists only to fill `total`; its row is
        // discarded. For example, with 25 matches and offset 40 the first query returns nothing,
        // and this one sets total to 25.
        QVector<ScheduledProceduresWorklist> first;
        if (!MWLResourceProcessor::findMwl(keys, first, false, &total, 1, 0, QString(), true))
            return Http::internalServerError();
    }
    // List pages carry no step objects, only the step status array.
    QJsonArray list;
    for (const ScheduledProceduresWorklist& entry : entries)
        list.append(serializeScheduledProceduresWorklist(entry, false));
    // pagedList combines the page, the window and the total into the answer.
    return AdminRequest::pagedList(list, window, total);
}

// A fixed list, not read from the database, in a fixed order.
Http::ResponseData MwlRequestProcessor::getMwlStepStatuses(const Http::Request&, const AdminParams&)
{
    return Http::json(QJsonArray{Scheduled, InProgress, QStringLiteral("COMPLETED"), QStringLiteral("DISCONTINUED"),
                                 QStringLiteral("MISSED"), QStringLiteral("CANCELED")});
}

// A failed lookup gives 500, an unknown entry 404, and a known entry the JSON array of its steps.
Http::ResponseData MwlRequestProcessor::getScheduledStepsList(const Http::Request&, const AdminParams& params)
{
    bool exists = false;
    QVector<ScheduledProcedureStep> steps;
    // The uid is not checked here; an empty value goes straight to the lookup.
    if (!MWLResourceProcessor::findScheduledSteps(params.value(mwlParamProcedureUid()), exists, steps))
        return Http::internalServerError();
    if (!exists)
        return Http::notFound();
    QJsonArray list;
    for (const ScheduledProcedureStep& step : steps)
        list.append(serializeScheduledStep(step));
    return Http::json(list);
}

Http::ResponseData MwlRequestProcessor::insertMwl(const Http::Request& request, const AdminParams&)
{
    // The content type is checked before the body is parsed, so a wrong type gives 415 without
    // parsing.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData parsed;
    // Any parse failure, and also an empty object such as "{}", is refused with the same message.
    const QJsonObject body = Http::getRequestJson(request, {}, &parsed);
    if (parsed.code != Http::Ok || body.isEmpty())
        return Http::badRequest(QStringLiteral("Parsing json failed"));
    // The value ":SERVER" makes the server generate a study-level UID; any other value is stored
    // as sent.
    QString studyUid = body.value(mwlFieldStudyUid()).toString();
    if (studyUid == QLatin1String(":SERVER"))
        DcmDatasetParser::generateUID(studyUid, StudyUidLevel);

    ScheduledProceduresWorklist entry;
    const auto text = [&body](const QString& key) { return body.value(key).toString(); };
    entry.patientId = text(mwlFieldPid());
    entry.patientName = text(mwlFieldPatientName());
    entry.patientSex = text(mwlFieldPatientSex());
    entry.patientBirthDate = text(mwlFieldPatientDob());
    entry.patientWeight = text(mwlFieldWeight());
    entry.patientHeight = text(mwlFieldHeight());
    entry.militaryRank = text(mwlFieldMilitary());
    entry.medicalAlerts = text(mwlFieldMedicalAlerts());
    entry.referringPhysicianName = text(mwlFieldReferringPhysician());
    entry.requestingPhysicianName = text(mwlFieldRequestingPhysician());
    // Pregnancy status is read as a number that defaults to 0 when it is missing or not an
    // integer, then narrowed to qint16.
    entry.pregnancyStatus = static_cast<qint16>(body.value(mwlFieldPregnancyStatus()).toInt(0));
    entry.studyInstanceUid = studyUid;
    // Accession number and admission id go through setters, matching the getters used when
    // serializing.
    entry.setAccessionNumber(text(mwlFieldAccessionNumber()));
    entry.setAdmissionId(text(mwlFieldAdmissionId()));
    entry.procedureDescription = text(mwlFieldProcDescription());
    entry.procedureCodeValue = text(mwlFieldRpcsCodeValue());
    entry.procedureCodingSchemeVersion = text(mwlFieldRpcsCodingSchemeVersion());
    entry.procedureCodingSchemeDesignator = text(mwlFieldRpcsCodingSchemeDesignator());
    entry.procedureCodeMeaning = text(mwlFieldRpcsCodeMeaning());
    // Steps are read from the key "step", while answers write them under "steps". A non-object
    // element becomes an empty object and yields a step with every field empty. Step id and status
    // are not read from the body.
    for (const QJsonValue& element : body.value(QStringLiteral("step")).toArray()) {
        const QJsonObject json = element.toObject();
        const auto field = [&json](const QString& key) { return json.value(key).toString(); };
        ScheduledProcedureStep step;
        step.modality = field(mwlFieldModality());
        step.stationAeTitle = field(mwlFieldStationAeTitle());
        step.startDate = field(mwlFieldStartDate());
        step.startTime = field(mwlFieldStartTime());
        step.description = field(mwlFieldStepDescription());
        step.physicianName = field(mwlFieldPhysicianName());
        step.protocolCodeValue = field(mwlFieldSpcsCodeValue());
        step.protocolCodingSchemeVersion = field(mwlFieldSpcsCodingSchemeVersion());
        step.protocolCodingSchemeDesignator = field(mwlFieldSpcsCodingSchemeDesignator());
        step.protocolCodeMeaning = field(mwlFieldSpcsCodeMeaning());
        entry.steps.append(step);
    }
    // An entry needs at least one step, the same rule that deleteMwlProcedure keeps when deleting.
    if (entry.steps.isEmpty())
        return Http::badRequest(QStringLiteral("Requested procedures cannot be added without steps"));
    // Any failure of the insert maps to 500.
    if (!DAOFacade::insertScheduledProceduresWorklist(entry))
        return Http::internalServerError();
    // Answers 201 with the entry and its steps, and a Location header built from the study uid.
    Http::ResponseData answer =
        AdminRequest::jsonWithCode(serializeScheduledProceduresWorklist(entry, true), Http::Created);
    answer.headers.addHeader(Http::Headers::Location, QStringLiteral("/v2/mwl/%1").arg(entry.studyInstanceUid));
    return answer;
}

// Existence is checked first, so an unknown uid gives 404 rather than a failed delete.
Http::ResponseData MwlRequestProcessor::deleteMwl(const Http::Request&, const AdminParams& params)
{
    const QString uid = params.value(mwlParamProcedureUid());
    bool exists = false;
    if (!DAOFacade::isScheduledProceduresWorklistExists(uid, exists))
        return Http::internalServerError();
    if (!exists)
        return Http::notFound();
    return DAOFacade::removeScheduledProceduresWorklist(uid) ? Http::noContent() : Http::internalServerError();
}

// The step's address and membership are validated before the step count is read.
Http::ResponseData MwlRequestProcessor::deleteMwlProcedure(const Http::Request&, const AdminParams& params)
{
    QString uid;
    int stepId = 0;
    Http::ResponseData answer;
    if (!checkStepAddress(params, uid, stepId, answer))
        return answer;
    int count = 0;
    // The count decides whether the last step takes the whole entry with it.
    if (!DAOFacade::getCountOfScheduledSteps(uid, count))
        return Http::internalServerError();
    // An entry never stays without steps.
    const bool removed =
        count <= 1 ? DAOFacade::removeScheduledProceduresWorklist(uid) : DAOFacade::removeScheduledStep(stepId);
    // Either branch answers 204 on success and 500 on failure.
    return removed ? Http::noContent() : Http::internalServerError();
}

// Returns the step as stored after the reset, so the answer shows its new status.
Http::ResponseData MwlRequestProcessor::resetProcedureStepStatus(const Http::Request&, const AdminParams& params)
{
    QString uid;
    int stepId = 0;
    Http::ResponseData answer;
    if (!checkStepAddress(params, uid, stepId, answer))
        return answer;
    // One transaction: a failed reset leaves the step and its performed
    // records as they were.
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    // A connection that fails to open or to start a transaction gives 500 before anything is read.
    if (!connection->isOpen() || !connection->startTransaction())
        return Http::internalServerError();
    QString status;
    ScheduledProcedureStep step;
    // The && chain stops at the first failure. The performed record is removed only when the step
    // was in progress, then the status is set to Scheduled, the step is read back for the answer,
    // and the commit comes last.
    const bool done = MWLDAO::selectScheduledStepStatus(uid, stepId, status, connection)
                      && (status != InProgress || MppsDAO::remove(stepId, connection))
                      && MWLDAO::updateScheduledStepStatus(stepId, Scheduled, connection)
                      && MWLDAO::findScheduledStep(stepId, step, connection) && connection->commitTransaction();
    // The rollback also runs when the commit itself fails, since the commit is the last link of
    // the chain.
    if (!done) {
        connection->rollbackTransaction();
        return Http::internalServerError();
    }
    return Http::json(serializeScheduledStep(step));
}

// One call removes every completed entry; the answer is 204 on success and 500 otherwise.
Http::ResponseData MwlRequestProcessor::deleteCompleted(const Http::Request&, const AdminParams&)
{
    return DAOFacade::deleteCompletedMwls() ? Http::noContent() : Http::internalServerError();
}
