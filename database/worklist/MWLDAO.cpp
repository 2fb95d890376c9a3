/*
 * Stores and reads modality worklist entries: a requested procedure row in DICOM_REQUESTED_PROC
 * with its scheduled step rows in DICOM_SCHEDULED_PROC_STEP. Two shared select lists give every
 * column an alias, so readMwlProcedure and readStep can read rows from any of the joins below, and
 * searchParts builds the paged frame that findMwl and findMwlWithScheduledSteps share. Methods
 * that take a QSharedPointer<SqlConnection> run on the caller's connection, mostly through
 * WorklistRows::execute; the insert joins the caller's transaction or starts its own. Methods with
 * no connection parameter open a SqlConnection of their own through runOwn. PostgreSQL and MariaDB
 * statements are chosen on each call from SqlDialect::driverName.
 */
#include "database/worklist/MWLDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"
#include "database/worklist/WorklistRows.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// The lowercase aliases are the names the readers look up, so a renamed alias must also be renamed
// where it is read. The list assumes the procedure table is aliased rp, and findMwl groups by the
// rp_id alias.
const QString procedureSelectList = QStringLiteral(
    "rp.ID AS rp_id, rp.PATIENT_ID AS patient_id, rp.PID AS pid, rp.PATIENT_NAME AS patient_name, "
    "rp.PATIENT_SEX AS patient_sex, rp.PATIENT_DOB AS patient_dob, rp.PATIENT_WEIGHT AS patient_weight, "
    "rp.PATIENT_HEIGHT AS patient_height, rp.MILITARY_RANK AS military_rank, rp.MEDICAL_ALERTS AS medical_alerts, "
    "rp.REFERRING_PHYSICIAN_NAME AS referring_physician, rp.REQUESTING_PHYSICIAN_NAME AS requesting_physician, "
    "rp.PREGNANCY_STATUS AS pregnancy_status, rp.STUDY_UID AS study_uid, rp.ACCESSION_NUMBER AS accession_number, "
    "rp.ADMISSION_ID AS admission_id, rp.PROC_DESCRIPTION AS proc_description, rp.RPCS_CODE_VALUE AS rpcs_code_value, "
    "rp.RPCS_CODING_SCHEME_VERSION AS rpcs_coding_scheme_version, "
    "rp.RPCS_CODING_SCHEME_DESIGNATOR AS rpcs_coding_scheme_designator, rp.RPCS_CODE_MEANING AS rpcs_code_meaning");

// Assumes the step table is aliased sps. Under the LEFT JOIN of
// findEqualScheduledProceduresWorklist, every one of these columns is NULL for a procedure that
// has no steps.
const QString stepSelectList = QStringLiteral(
    "sps.ID AS sps_id, sps.MODALITY AS modality, sps.STATION_AE_TITLE AS ae_title, sps.START_DATE AS start_date, "
    "sps.START_TIME AS start_time, sps.STEP_DESCRIPTION AS step_description, sps.PHYSICIAN_NAME AS physician_name, "
    "sps.STEP_STATUS AS step_status, sps.SPCS_CODE_VALUE AS spcs_code_value, "
    "sps.SPCS_CODING_SCHEME_VERSION AS spcs_coding_scheme_version, "
    "sps.SPCS_CODING_SCHEME_DESIGNATOR AS spcs_coding_scheme_designator, sps.SPCS_CODE_MEANING AS spcs_code_meaning, "
    "sps.PERFORMED_START_DATETIME AS perf_start_datetime");

// Requested procedures of the unified worklist share the table; statements
// that address modality worklist entries by study UID skip them.
const QString notUnified = QStringLiteral(
    "NOT EXISTS (SELECT 1 FROM UNIFIED_PROCEDURE_STEP ups WHERE ups.REQUESTED_PROCEDURE_ID = DICOM_REQUESTED_PROC.ID)");

// Fills the shared procedure fields through WorklistRows::readProcedure, then reads height, rank,
// alerts and both physician names from the aliases of procedureSelectList. The row must come from
// a statement that selects that list.
void readMwlProcedure(const QSqlRecord& row, ScheduledProceduresWorklist& entry)
{
    WorklistRows::readProcedure(row, entry);
    entry.patientHeight = row.value(QStringLiteral("patient_height")).toString();
    entry.militaryRank = row.value(QStringLiteral("military_rank")).toString();
    entry.medicalAlerts = row.value(QStringLiteral("medical_alerts")).toString();
    entry.referringPhysicianName = row.value(QStringLiteral("referring_physician")).toString();
    entry.requestingPhysicianName = row.value(QStringLiteral("requesting_physician")).toString();
}

// Reads only the aliases of stepSelectList. A NULL column comes out as 0 for the id and an empty
// text for the others.
ScheduledProcedureStep readStep(const QSqlRecord& row)
{
    ScheduledProcedureStep step;
    step.id = row.value(QStringLiteral("sps_id")).toInt();
    step.modality = row.value(QStringLiteral("modality")).toString();
    step.stationAeTitle = row.value(QStringLiteral("ae_title")).toString();
    step.startDate = row.value(QStringLiteral("start_date")).toString();
    step.startTime = row.value(QStringLiteral("start_time")).toString();
    step.description = row.value(QStringLiteral("step_description")).toString();
    step.physicianName = row.value(QStringLiteral("physician_name")).toString();
    step.status = row.value(QStringLiteral("step_status")).toString();
    step.protocolCodeValue = row.value(QStringLiteral("spcs_code_value")).toString();
    step.protocolCodingSchemeVersion = row.value(QStringLiteral("spcs_coding_scheme_version")).toString();
    step.protocolCodingSchemeDesignator = row.value(QStringLiteral("spcs_coding_scheme_designator")).toString();
    step.protocolCodeMeaning = row.value(QStringLiteral("spcs_code_meaning")).toString();
    step.performedStartDateTime = row.value(QStringLiteral("perf_start_datetime")).toString();
    return step;
}

// The common frame of the two paged searches.
struct SearchParts
{
    // Placed right after SELECT. It comes from DAOUtils::totalCountParts and depends on whether a
    // total was asked for and on the dialect.
    QString foundRows;
    // Placed after the select list. On PostgreSQL the callers read the column it adds as
    // total_count from each row.
    QString windowCount;
    // The condition clause from SQLStatements::getFindSPSCondition. Its positional placeholders
    // are filled from the first entries of values.
    QString conditions;
    // The ORDER BY text for the MWL sort columns. findMwl wraps it with
    // WorklistRows::groupedOrdering before use.
    QString ordering;
    // Positional values in the order of the "?" marks: the condition values first, then limit,
    // then offset for the closing "LIMIT ? OFFSET ?".
    std::vector<QVariant> values;
};

// Example: keys that yield the condition values "A" and "B", with limit 20 and offset 40, give
// values {"A", "B", 20, 40}. Both searches append "LIMIT ? OFFSET ?" after the conditions, so this
// order is required.
SearchParts searchParts(const DicomValuesHolder& keys, bool withTotal, int limit, int offset, const QString& sortName,
                        bool ascending, bool postgres)
{
    SearchParts parts;
    const DAOUtils::TotalCountParts count =
        DAOUtils::totalCountParts(withTotal, postgres, QStringLiteral("total_count"));
    parts.foundRows = count.foundRows;
    parts.windowCount = count.windowCount;
    QList<QString> conditionValues;
    parts.conditions = SQLStatements::getFindSPSCondition(keys, conditionValues, true);
    parts.ordering = SQLStatements::getOrderingStatement(sortName, ascending, SQLStatements::MwlOrder);
    // The condition values must be pushed before limit and offset. Otherwise the texts would bind
    // to LIMIT and OFFSET.
    for (const QString& value : conditionValues)
        parts.values.push_back(value);
    parts.values.push_back(limit);
    parts.values.push_back(offset);
    return parts;
}

// Runs one statement on a connection of its own and reports failures through
// DAOUtils::abort; `timed` names the TRACE line of its execution time.
bool runOwn(SqlConnection& connection, const QString& sql, const SqlBindings& bindings, const char* noConnection,
            const char* failed, const QString& timed = QString())
{
    // The timer is handed to DAOUtils::runOwn and read only after it succeeds. A failure has
    // already been reported there, so it returns here without logging.
    QElapsedTimer timer;
    if (!DAOUtils::runOwn(connection, sql, bindings, noConnection, failed, &timer))
        return false;
    // An empty `timed`, the default, suppresses the TRACE line.
    if (!timed.isEmpty())
        LOG_TRACE(LogRanks::storage, -1) << timed << timer.elapsed() << " msec";
    return true;
}
} // namespace

// Inserts the procedure, then each of entry.steps in order, on one connection and inside one
// transaction. On success, entry.id and the id of every step are the generated keys. A failure
// after the procedure insert leaves entry.id set, while entry.steps keeps its input ids.
bool MWLDAO::insertScheduledProceduresWorklist(ScheduledProceduresWorklist& entry,
                                               QSharedPointer<SqlConnection> connection)
{
    Log::trace(QStringLiteral("MWLDAO: Inserting Requested Procedure"), LogRanks::storage);
    // The warning is logged here because the insert cannot go on without a connection.
    if (!ensureConnection(connection)) {
        Log::warning(QStringLiteral("MWLDAO: Error during inserting Requested Procedure. Cannot open connection (no "
                                    "connection)"),
                     LogRanks::storage);
        return false;
    }
    // ownTransaction becomes true only when this call started the transaction. Only then does it
    // commit below; a caller's transaction is left for the caller to finish.
    bool ownTransaction = false;
    if (!connection->joinOrStartTransaction(ownTransaction))
        return false;

    // Both statements are prepared before anything is executed, so a failed prepare returns before
    // any row is written.
    QSqlQuery procedureInsert = connection->query();
    QSqlQuery stepInsert = connection->query();
    if (!procedureInsert.prepare(QStringLiteral(
            "INSERT INTO DICOM_REQUESTED_PROC (PATIENT_ID, PID, PATIENT_NAME, PATIENT_SEX, PATIENT_DOB, PATIENT_WEIGHT, "
            "PATIENT_HEIGHT, REFERRING_PHYSICIAN_NAME, REQUESTING_PHYSICIAN_NAME, MILITARY_RANK, MEDICAL_ALERTS, "
            "PREGNANCY_STATUS, STUDY_UID, ACCESSION_NUMBER, ADMISSION_ID, PROC_DESCRIPTION, RPCS_CODE_VALUE, "
            "RPCS_CODING_SCHEME_VERSION, RPCS_CODING_SCHEME_DESIGNATOR, RPCS_CODE_MEANING) VALUES (:patient_id, :pid, "
            ":patient_name, :patient_sex, :patient_dob, :patient_weight, :patient_height, :referring_physician, "
            ":requesting_physician, :military, :medical_alerts, :pregnancy_status, :study_uid, :accession_number, "
            ":admission_id, :proc_description, :rpcs_code_value, :rpcs_coding_scheme_version, "
            ":rpcs_coding_scheme_designator, :rpcs_code_meaning)"))) {
        connection->noteError(procedureInsert.lastError());
        Log::error(QStringLiteral("MWLDAO: Cannot prepare insert procedure. ") + procedureInsert.lastError().text(),
                   LogRanks::storage);
        return false;
    }
    if (!stepInsert.prepare(QStringLiteral(
            "INSERT INTO DICOM_SCHEDULED_PROC_STEP (REQUESTED_PROC_ID, MODALITY, STATION_AE_TITLE, START_DATE, "
            "START_TIME, STEP_DESCRIPTION, PHYSICIAN_NAME, STEP_STATUS, SPCS_CODE_VALUE, SPCS_CODING_SCHEME_VERSION, "
            "SPCS_CODING_SCHEME_DESIGNATOR, SPCS_CODE_MEANING) VALUES (:requested_proc_id, :modality, "
            ":station_ae_title, :start_date, :start_time, :step_description, :physician_name, :step_status, "
            ":spcs_code_value, :spcs_coding_scheme_version, :spcs_coding_scheme_designator, :spcs_code_meaning)"))) {
        connection->noteError(stepInsert.lastError());
        Log::error(QStringLiteral("MWLDAO: Cannot prepare insert step. ") + stepInsert.lastError().text(),
                   LogRanks::storage);
        return false;
    }

    // The PATIENT_ID column takes patientNumber and PID takes patientId.
    // findEqualScheduledProceduresWorklist relies on this by matching rp.PATIENT_ID against
    // patientNumber.
    procedureInsert.bindValue(QStringLiteral(":patient_id"), entry.patientNumber);
    procedureInsert.bindValue(QStringLiteral(":pid"), entry.patientId);
    procedureInsert.bindValue(QStringLiteral(":patient_name"), entry.patientName);
    procedureInsert.bindValue(QStringLiteral(":patient_sex"), entry.patientSex);
    procedureInsert.bindValue(QStringLiteral(":patient_dob"), entry.patientBirthDate);
    procedureInsert.bindValue(QStringLiteral(":patient_weight"), entry.patientWeight);
    procedureInsert.bindValue(QStringLiteral(":patient_height"), entry.patientHeight);
    procedureInsert.bindValue(QStringLiteral(":referring_physician"), entry.referringPhysicianName);
    procedureInsert.bindValue(QStringLiteral(":requesting_physician"), entry.requestingPhysicianName);
    // The placeholder is named :military but carries militaryRank into MILITARY_RANK.
    procedureInsert.bindValue(QStringLiteral(":military"), entry.militaryRank);
    procedureInsert.bindValue(QStringLiteral(":medical_alerts"), entry.medicalAlerts);
    // The pregnancy status is stored as its integer value.
    procedureInsert.bindValue(QStringLiteral(":pregnancy_status"), int(entry.pregnancyStatus));
    procedureInsert.bindValue(QStringLiteral(":study_uid"), entry.studyInstanceUid);
    procedureInsert.bindValue(QStringLiteral(":accession_number"), entry.getAccessionNumber());
    procedureInsert.bindValue(QStringLiteral(":admission_id"), entry.getAdmissionId());
    procedureInsert.bindValue(QStringLiteral(":proc_description"), entry.procedureDescription);
    procedureInsert.bindValue(QStringLiteral(":rpcs_code_value"), entry.procedureCodeValue);
    procedureInsert.bindValue(QStringLiteral(":rpcs_coding_scheme_version"), entry.procedureCodingSchemeVersion);
    procedureInsert.bindValue(QStringLiteral(":rpcs_coding_scheme_designator"), entry.procedureCodingSchemeDesignator);
    procedureInsert.bindValue(QStringLiteral(":rpcs_code_meaning"), entry.procedureCodeMeaning);
    if (!procedureInsert.exec()) {
        connection->noteError(procedureInsert.lastError());
        DAOUtils::abort("MWLDAO: Error during inserting Requested Procedure. Can not execute query", procedureInsert);
        return false;
    }
    // A lastInsertId that cannot be converted gives 0 from toInt, so 0 is treated as "no id".
    const int procedureId = procedureInsert.lastInsertId().toInt();
    if (procedureId == 0) {
        DAOUtils::abort("MWLDAO: Error during inserting Requested Procedure. Can not get last inserted ID",
                        procedureInsert);
        return false;
    }
    // Set before the loop because every step row binds entry.id as its REQUESTED_PROC_ID.
    entry.id = procedureId;

    // The stored copies carry their new ids. entry.steps is replaced only after the commit step,
    // so a failure part way leaves the caller's steps as given.
    QVector<ScheduledProcedureStep> storedSteps;
    storedSteps.reserve(entry.steps.size());
    for (const ScheduledProcedureStep& original : qAsConst(entry.steps)) {
        // A copy is taken because the loop runs over const elements and the generated id has to be
        // written into the step.
        ScheduledProcedureStep step = original;
        // The same prepared statement is reused for every step, and all twelve values are bound
        // again each time.
        stepInsert.bindValue(QStringLiteral(":requested_proc_id"), entry.id);
        stepInsert.bindValue(QStringLiteral(":modality"), step.modality);
        stepInsert.bindValue(QStringLiteral(":station_ae_title"), step.stationAeTitle);
        stepInsert.bindValue(QStringLiteral(":start_date"), step.startDate);
        stepInsert.bindValue(QStringLiteral(":start_time"), step.startTime);
        stepInsert.bindValue(QStringLiteral(":step_description"), step.description);
        stepInsert.bindValue(QStringLiteral(":physician_name"), step.physicianName);
        stepInsert.bindValue(QStringLiteral(":step_status"), step.status);
        stepInsert.bindValue(QStringLiteral(":spcs_code_value"), step.protocolCodeValue);
        stepInsert.bindValue(QStringLiteral(":spcs_coding_scheme_version"), step.protocolCodingSchemeVersion);
        stepInsert.bindValue(QStringLiteral(":spcs_coding_scheme_designator"), step.protocolCodingSchemeDesignator);
        stepInsert.bindValue(QStringLiteral(":spcs_code_meaning"), step.protocolCodeMeaning);
        // A failed step stops the loop at once. The procedure row and any earlier steps are left
        // to DAOUtils::abort and to whoever owns the transaction.
        if (!stepInsert.exec()) {
            connection->noteError(stepInsert.lastError());
            DAOUtils::abort("MWLDAO: Error during inserting step of Requested Procedure. Can not execute query",
                            stepInsert);
            return false;
        }
        step.id = stepInsert.lastInsertId().toInt();
        if (step.id == 0) {
            DAOUtils::abort("MWLDAO: Error during inserting Procedure Step. Can not get last inserted ID", stepInsert);
            return false;
        }
        storedSteps.append(step);
    }

    // When the transaction was joined, nothing is committed here, yet entry.steps is still
    // updated.
    if (ownTransaction && !connection->commitTransaction()) {
        Log::error(QStringLiteral("Cannot commit transaction while save MWL"), LogRanks::storage);
        return false;
    }
    entry.steps = storedSteps;
    return true;
}

namespace {
// Compares two step lists element by element, in order. The same steps in a different order count
// as different. Ids, status and performed start time are ignored, so only the scheduled content
// counts.
bool sameSteps(const QVector<ScheduledProcedureStep>& a, const QVector<ScheduledProcedureStep>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const ScheduledProcedureStep& x = a.at(i);
        const ScheduledProcedureStep& y = b.at(i);
        if (x.modality != y.modality || x.stationAeTitle != y.stationAeTitle || x.startDate != y.startDate
            || x.startTime != y.startTime || x.description != y.description || x.physicianName != y.physicianName
            || x.protocolCodeValue != y.protocolCodeValue
            || x.protocolCodingSchemeVersion != y.protocolCodingSchemeVersion
            || x.protocolCodingSchemeDesignator != y.protocolCodingSchemeDesignator
            || x.protocolCodeMeaning != y.protocolCodeMeaning)
            return false;
    }
    return true;
}

// Compared here rather than in SQL: MariaDB's default collation ignores case
// and trailing blanks, and an empty text may be stored as NULL or as ''.
bool sameEntry(const ScheduledProceduresWorklist& a, const ScheduledProceduresWorklist& b, bool compareStudyUid)
{
    // Uses exact QString comparison, so case and trailing blanks count. QString's == treats a null
    // and an empty text as equal, so a column read back from NULL matches an empty field. The
    // entry id is never compared, and the study UID is compared only when compareStudyUid is set.
    return a.patientNumber == b.patientNumber && a.patientId == b.patientId && a.patientName == b.patientName
           && a.patientSex == b.patientSex && a.patientBirthDate == b.patientBirthDate
           && a.patientWeight == b.patientWeight && a.patientHeight == b.patientHeight
           && a.militaryRank == b.militaryRank && a.medicalAlerts == b.medicalAlerts
           && a.referringPhysicianName == b.referringPhysicianName
           && a.requestingPhysicianName == b.requestingPhysicianName && a.pregnancyStatus == b.pregnancyStatus
           && (!compareStudyUid || a.studyInstanceUid == b.studyInstanceUid)
           && a.getAccessionNumber() == b.getAccessionNumber() && a.getAdmissionId() == b.getAdmissionId()
           && a.procedureDescription == b.procedureDescription && a.procedureCodeValue == b.procedureCodeValue
           && a.procedureCodingSchemeVersion == b.procedureCodingSchemeVersion
           && a.procedureCodingSchemeDesignator == b.procedureCodingSchemeDesignator
           && a.procedureCodeMeaning == b.procedureCodeMeaning && sameSteps(a.steps, b.steps);
}
} // namespace

// Finds a stored worklist entry with the same content as `entry`. existingId stays -1 when none
// matches. The return value only reports whether the query ran, so "no match" still returns true.
bool MWLDAO::findEqualScheduledProceduresWorklist(const ScheduledProceduresWorklist& entry, bool compareStudyUid,
                                                  int& existingId, QSharedPointer<SqlConnection> connection)
{
    existingId = -1;
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Find Requested Procedure equal to the one of accession number "
                                     << entry.getAccessionNumber();
    // The candidates share patient number and accession number; an empty
    // accession number may have been stored as NULL.
    const QString accession = entry.getAccessionNumber().isNull() ? QStringLiteral("") : entry.getAccessionNumber();
    // Example: accession "" binds "" and flag 1, so rows holding '' or NULL both qualify;
    // accession "A1" binds flag 0, so only 'A1' qualifies. The LEFT JOIN keeps procedures without
    // steps as one row each. ORDER BY rp.ID, sps.ID keeps the rows of one procedure together,
    // which the loop below needs.
    QSqlQuery query;
    if (!WorklistRows::execute(
            QStringLiteral("SELECT ") + procedureSelectList + QStringLiteral(", ") + stepSelectList
                + QStringLiteral(" FROM DICOM_REQUESTED_PROC rp LEFT JOIN DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = "
                                 "sps.REQUESTED_PROC_ID WHERE rp.PATIENT_ID = :patient_id AND (rp.ACCESSION_NUMBER = "
                                 ":accession_number OR (:no_accession_number = 1 AND rp.ACCESSION_NUMBER IS NULL)) "
                                 "AND NOT EXISTS (SELECT 1 FROM UNIFIED_PROCEDURE_STEP ups WHERE "
                                 "ups.REQUESTED_PROCEDURE_ID = rp.ID) ORDER BY rp.ID, sps.ID"),
            QStringLiteral("Find equal Requested Procedure"),
            SqlBindings{{QStringLiteral(":patient_id"), entry.patientNumber},
                        {QStringLiteral(":accession_number"), accession},
                        {QStringLiteral(":no_accession_number"), accession.isEmpty() ? 1 : 0}},
            query, connection))
        return false;
    QVector<ScheduledProceduresWorklist> candidates;
    // A new candidate starts whenever rp_id changes. This works only because the rows are ordered
    // by rp.ID.
    while (query.next()) {
        const QSqlRecord row = query.record();
        const int id = row.value(QStringLiteral("rp_id")).toInt();
        if (candidates.isEmpty() || candidates.last().id != id) {
            candidates.append(ScheduledProceduresWorklist());
            readMwlProcedure(row, candidates.last());
        }
        // A NULL sps_id is the LEFT JOIN's row for a procedure with no steps, so no step is added.
        if (!row.isNull(QStringLiteral("sps_id")))
            candidates.last().steps.append(readStep(row));
    }
    // The result set is released before the comparison, so the connection is free for the caller's
    // next statement.
    query.finish();
    // The first match wins, which is the lowest rp.ID among the equal entries.
    for (const ScheduledProceduresWorklist& candidate : qAsConst(candidates)) {
        if (sameEntry(candidate, entry, compareStudyUid)) {
            existingId = candidate.id;
            break;
        }
    }
    return true;
}

// Sets the status of one step, found by its id, on the caller's connection.
bool MWLDAO::updateScheduledStepStatus(int stepId, const QString& status, QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Update Scheduled Step status. Set status " << status
                                     << " for step with id " << stepId;
    QSqlQuery query;
    return WorklistRows::execute(QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = :status WHERE ID = "
                                                ":id"),
                                 QStringLiteral("Update Scheduled Step status"),
                                 SqlBindings{{QStringLiteral(":status"), status}, {QStringLiteral(":id"), stepId}}, query,
                                 connection);
}

// The id is taken as qint64 here, and the date-time is bound as the text given.
bool MWLDAO::updateScheduledStepStartDateTime(qint64 stepId, const QString& dateTime,
                                              QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Update Scheduled Step start datetime. Step ID " << stepId;
    QSqlQuery query;
    return WorklistRows::execute(
        QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET PERFORMED_START_DATETIME = :date WHERE "
                       "DICOM_SCHEDULED_PROC_STEP.id = :id"),
        QStringLiteral("update Scheduled Step start datetime"),
        SqlBindings{{QStringLiteral(":date"), dateTime}, {QStringLiteral(":id"), stepId}}, query, connection);
}

// Appends to `steps` without clearing it. There is no ORDER BY, so the rows come in no set order.
// Steps of every procedure with that study UID are returned.
bool MWLDAO::findScheduledSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps,
                                QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Select Scheduled Steps by Procedure UID " << studyUid;
    QSqlQuery query;
    if (!WorklistRows::execute(QStringLiteral("SELECT ") + stepSelectList
                                   + QStringLiteral(" FROM DICOM_SCHEDULED_PROC_STEP AS sps INNER JOIN "
                                                    "DICOM_REQUESTED_PROC AS rp ON rp.ID = sps.REQUESTED_PROC_ID WHERE "
                                                    "rp.STUDY_UID = :procedure_uid"),
                               QStringLiteral("Select Scheduled Steps"),
                               SqlBindings{{QStringLiteral(":procedure_uid"), studyUid}}, query, connection))
        return false;
    while (query.next())
        steps.append(readStep(query.record()));
    return true;
}

// This statement selects plain column names instead of the aliases, so readStep cannot be used and
// the names are read one by one. When no row matches, `step` is left as passed and true is still
// returned.
bool MWLDAO::findScheduledStep(int stepId, ScheduledProcedureStep& step, QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Select Scheduled Step by ID " << stepId;
    QSqlQuery query;
    if (!WorklistRows::execute(
            QStringLiteral("SELECT  ID,  MODALITY,  STATION_AE_TITLE,  START_DATE,  START_TIME,  STEP_DESCRIPTION,  "
                           "PHYSICIAN_NAME,  STEP_STATUS,  SPCS_CODE_VALUE,  SPCS_CODING_SCHEME_VERSION,  "
                           "SPCS_CODING_SCHEME_DESIGNATOR,  SPCS_CODE_MEANING,  PERFORMED_START_DATETIME FROM "
                           "DICOM_SCHEDULED_PROC_STEP WHERE ID = :id;"),
            QStringLiteral("selecting Scheduled Step"), SqlBindings{{QStringLiteral(":id"), stepId}}, query, connection))
        return false;
    if (query.next()) {
        const QSqlRecord row = query.record();
        step.id = row.value(QStringLiteral("ID")).toInt();
        step.modality = row.value(QStringLiteral("MODALITY")).toString();
        step.stationAeTitle = row.value(QStringLiteral("STATION_AE_TITLE")).toString();
        step.startDate = row.value(QStringLiteral("START_DATE")).toString();
        step.startTime = row.value(QStringLiteral("START_TIME")).toString();
        step.description = row.value(QStringLiteral("STEP_DESCRIPTION")).toString();
        step.physicianName = row.value(QStringLiteral("PHYSICIAN_NAME")).toString();
        step.status = row.value(QStringLiteral("STEP_STATUS")).toString();
        step.protocolCodeValue = row.value(QStringLiteral("SPCS_CODE_VALUE")).toString();
        step.protocolCodingSchemeVersion = row.value(QStringLiteral("SPCS_CODING_SCHEME_VERSION")).toString();
        step.protocolCodingSchemeDesignator = row.value(QStringLiteral("SPCS_CODING_SCHEME_DESIGNATOR")).toString();
        step.protocolCodeMeaning = row.value(QStringLiteral("SPCS_CODE_MEANING")).toString();
        step.performedStartDateTime = row.value(QStringLiteral("PERFORMED_START_DATETIME")).toString();
    }
    return true;
}

// Both ids must match, so a step id that belongs to another procedure yields nothing. `status` is
// left unchanged when no row matches. The placeholders are named, so the order of the bindings
// does not matter.
bool MWLDAO::selectScheduledStepStatus(int procedureId, int stepId, QString& status,
                                       QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Select scheduled step status by id " << stepId
                                     << " and requested procedure id" << procedureId;
    QSqlQuery query;
    if (!WorklistRows::execute(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP sps WHERE sps.ID = "
                                              ":stepID AND sps.REQUESTED_PROC_ID = :procID"),
                               QStringLiteral("select scheduled step status"),
                               SqlBindings{{QStringLiteral(":procID"), procedureId}, {QStringLiteral(":stepID"), stepId}},
                               query, connection))
        return false;
    if (query.next())
        status = query.value(0).toString();
    return true;
}

// The result of ensureConnection is not checked; instead, a transaction is started only on an open
// connection that is not already in one. The INNER JOIN drops procedures without steps. Only the
// first row is read, so `entry` gains one step, and with no ORDER BY which step it is is not
// fixed. A missing id still returns true with `entry` untouched.
bool MWLDAO::findMwlById(ScheduledProceduresWorklist& entry, quint64 id, QSharedPointer<SqlConnection> connection)
{
    ensureConnection(connection);
    bool ownTransaction = false;
    // A failed start is not fatal: the read goes ahead outside a transaction. ownTransaction stays
    // false in that case, so nothing is committed.
    if (connection->isOpen() && !connection->inTransaction()) {
        if (connection->startTransaction())
            ownTransaction = true;
        else
            Log::warning(QStringLiteral("Cannot start transaction for find MWL. Probing without transaction."),
                         LogRanks::storage);
    }
    QSqlQuery query;
    const bool ran = WorklistRows::execute(QStringLiteral("SELECT ") + procedureSelectList + QStringLiteral(", ")
                                               + stepSelectList
                                               + QStringLiteral(" FROM DICOM_REQUESTED_PROC rp  INNER JOIN "
                                                                "DICOM_SCHEDULED_PROC_STEP sps ON rp.ID =    "
                                                                "sps.REQUESTED_PROC_ID WHERE rp.ID = :id"),
                                           QStringLiteral("find MWL"), SqlBindings{{QStringLiteral(":id"), id}}, query,
                                           connection);
    if (ran && query.next()) {
        const QSqlRecord row = query.record();
        readMwlProcedure(row, entry);
        entry.steps.append(readStep(row));
    }
    // The result set is finished before the commit, so the transaction is not closed under an open
    // result.
    query.finish();
    if (ownTransaction)
        connection->commitTransaction();
    return ran;
}

// Returns one entry per procedure: the join with the steps lets the step conditions filter, and
// GROUP BY rp_id folds the rows back to one per procedure. A subquery gathers the distinct step
// statuses. Paging therefore counts procedures. On PostgreSQL *total comes from the rows, so an
// empty page leaves it unchanged; on MariaDB it is fetched afterwards on the same connection.
bool MWLDAO::findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result, int* total,
                     int limit, int offset, const QString& sortName, bool ascending,
                     QSharedPointer<SqlConnection> connection)
{
    const bool postgres = SqlDialect::driverName() == SqlDialect::postgresDriver;
    Log::trace(QStringLiteral("MWLDAO: Trying search Requested Procedures"), LogRanks::storage);
    // Example: steps SCHEDULED, SCHEDULED and COMPLETED aggregate to "SCHEDULED,COMPLETED" in
    // either dialect. The order inside the list is not fixed by either function.
    const QString statusAggregate = (postgres ? QStringLiteral("STRING_AGG(%1, ',')") : QStringLiteral("GROUP_CONCAT(%1)"))
                                        .arg(QStringLiteral("DISTINCT STEP_STATUS"));
    const SearchParts parts = searchParts(keys, total != nullptr, limit, offset, sortName, ascending, postgres);
    const QString sql =
        QStringLiteral("SELECT %1 ") + procedureSelectList
        + QStringLiteral(",  (SELECT %2 FROM DICOM_SCHEDULED_PROC_STEP  WHERE REQUESTED_PROC_ID = rp.ID) AS rp_statuses "
                         " %3 FROM  DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON  rp.ID = "
                         "sps.REQUESTED_PROC_ID %4 GROUP BY rp_id %5 LIMIT ? OFFSET ?");
    QSqlQuery query;
    // Multi-argument arg fills %1 to %5 in one pass, so a '%' sequence inside the condition or
    // ordering text is not substituted again.
    if (!WorklistRows::execute(sql.arg(parts.foundRows, statusAggregate, parts.windowCount, parts.conditions,
                                       WorklistRows::groupedOrdering(parts.ordering)),
                               QStringLiteral("Selecting Requested Procedures"), parts.values, query, connection))
        return false;
    while (query.next()) {
        const QSqlRecord row = query.record();
        ScheduledProceduresWorklist entry;
        readMwlProcedure(row, entry);
        // Because of the INNER JOIN, every procedure returned has at least one step, so the list
        // is never built from an empty aggregate.
        entry.stepStatuses = row.value(QStringLiteral("rp_statuses")).toString().split(QLatin1Char(','));
        result.append(entry);
        if (total && postgres)
            *total = row.value(QStringLiteral("total_count")).toInt();
    }
    // Finished before getRowCountForMysql because that count runs as the next statement on the
    // same connection.
    query.finish();
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Requested Procedures were selected. Count: " << result.size();
    if (total && !postgres)
        return DAOUtils::getRowCountForMysql(*connection, total);
    return true;
}

// Returns one entry per step row: a procedure with three matching steps appears three times, each
// copy holding one step. LIMIT and OFFSET therefore page over steps, not procedures. The ordering
// is used without groupedOrdering because nothing is grouped.
bool MWLDAO::findMwlWithScheduledSteps(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result,
                                       int* total, int limit, int offset, const QString& sortName, bool ascending,
                                       QSharedPointer<SqlConnection> connection)
{
    const bool postgres = SqlDialect::driverName() == SqlDialect::postgresDriver;
    Log::trace(QStringLiteral("MWLDAO: Trying search Requested Procedures"), LogRanks::storage);
    const SearchParts parts = searchParts(keys, total != nullptr, limit, offset, sortName, ascending, postgres);
    const QString sql = (QStringLiteral("SELECT %1 ") + procedureSelectList + QStringLiteral(", ") + stepSelectList
                         + QStringLiteral(" %2 FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON "
                                          "rp.ID = sps.REQUESTED_PROC_ID %3 %4 LIMIT ? OFFSET ?"))
                            .arg(parts.foundRows, parts.windowCount, parts.conditions, parts.ordering);
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Selecting Requested Procedures query: " << sql;
    QSqlQuery query;
    if (!WorklistRows::execute(sql, QStringLiteral("Selecting Requested Procedures"), parts.values, query, connection))
        return false;
    while (query.next()) {
        const QSqlRecord row = query.record();
        ScheduledProceduresWorklist entry;
        readMwlProcedure(row, entry);
        entry.steps.append(readStep(row));
        result.append(entry);
        if (total && postgres)
            *total = row.value(QStringLiteral("total_count")).toInt();
    }
    query.finish();
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Requested Procedures were found. Count: " << result.size();
    if (total && !postgres)
        return DAOUtils::getRowCountForMysql(*connection, total);
    return true;
}

// An empty UID is refused before any query runs and returns false. The positional values follow
// the "?" order: step id first, then study UID. If several rows match, the loop keeps the status
// of the last one.
bool MWLDAO::selectScheduledStepStatus(const QString& studyUid, int stepId, QString& status,
                                       QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Select scheduled step status by id " << stepId
                                     << " and requested procedure uid" << studyUid;
    if (studyUid.isEmpty()) {
        Log::error(QStringLiteral("MWLDAO: Select scheduled step status. Cannot find with empty study UID"),
                   LogRanks::storage);
        return false;
    }
    // A UID matches exactly: no wildcard in it widens the match.
    QSqlQuery query;
    if (!WorklistRows::execute(QStringLiteral("SELECT STEP_STATUS FROM DICOM_REQUESTED_PROC rp INNER JOIN "
                                              "DICOM_SCHEDULED_PROC_STEP sps ON rp.ID = sps.REQUESTED_PROC_ID WHERE "
                                              "sps.ID = ? AND rp.STUDY_UID = ?"),
                               QStringLiteral("Select scheduled step status"),
                               std::vector<QVariant>{stepId, studyUid}, query, connection))
        return false;
    while (query.next())
        status = query.value(0).toString();
    return true;
}

// Runs on a connection of its own. count is set to -1 before reading, so it is -1 whenever no row
// comes back. Steps of every procedure with that study UID are counted.
bool MWLDAO::getCountOfScheduledSteps(const QString& studyUid, int& count)
{
    SqlConnection connection;
    if (!runOwn(connection,
                QStringLiteral("SELECT COUNT(*) AS step_count FROM DICOM_SCHEDULED_PROC_STEP sps INNER JOIN "
                               "DICOM_REQUESTED_PROC rp ON rp.ID = sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :study_uid"),
                SqlBindings{{QStringLiteral(":study_uid"), studyUid}},
                "MWLDAO: Error during selecting count of Scheduled Steps. Cannot open connection",
                "MWLDAO: Error during selecting count of Scheduled Steps. Can not execute query"))
        return false;
    count = -1;
    if (connection->next())
        count = connection->value(QStringLiteral("step_count")).toInt();
    return true;
}

// exists is true when at least one modality worklist procedure has the UID. Unified worklist
// procedures are left out by notUnified.
bool MWLDAO::isScheduledProceduresWorklistExists(const QString& studyUid, bool& exists)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Find Requested Procedure by StudyUID " << studyUid;
    SqlConnection connection;
    if (!runOwn(connection,
                QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid AND ") + notUnified,
                SqlBindings{{QStringLiteral(":study_uid"), studyUid}},
                "MWLDAO: Error during find Requested Procedure. Cannot open connection",
                "MWLDAO: Error during find Requested Procedure. Can not execute query",
                QStringLiteral("MWLDAO: Find Requested Procedure time: ")))
        return false;
    exists = connection->next();
    return true;
}

// exists is true when the step id belongs to a procedure with that study UID. The statement does
// not filter out unified entries.
bool MWLDAO::isScheduledStepExists(const QString& studyUid, int stepId, bool& exists)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Find Scheduled Step by ID " << stepId
                                     << " and Requested Procedure StudyUID " << studyUid;
    SqlConnection connection;
    if (!runOwn(connection,
                QStringLiteral("SELECT rp.ID FROM DICOM_REQUESTED_PROC rp INNER JOIN DICOM_SCHEDULED_PROC_STEP sps ON "
                               "rp.ID = sps.REQUESTED_PROC_ID WHERE rp.STUDY_UID = :study_uid AND sps.ID = :step_id"),
                SqlBindings{{QStringLiteral(":study_uid"), studyUid}, {QStringLiteral(":step_id"), stepId}},
                "MWLDAO: Error during find Scheduled Step. Cannot open connection",
                "MWLDAO: Error during find Scheduled Step. Can not execute query",
                QStringLiteral("MWLDAO: Find Scheduled Step time: ")))
        return false;
    exists = connection->next();
    return true;
}

// Deletes every modality worklist procedure row with the UID; unified ones are kept by notUnified.
// Its steps are not deleted by this statement.
bool MWLDAO::removeScheduledProceduresWorklist(const QString& studyUid)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Removing Requested Procedure with StudyUID " << studyUid;
    SqlConnection connection;
    return runOwn(connection,
                  QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE STUDY_UID = :study_uid AND ") + notUnified,
                  SqlBindings{{QStringLiteral(":study_uid"), studyUid}}, "MWLDAO: Cannot open connection",
                  "MWLDAO: Error during removing Requested Procedure. Can not execute query",
                  QStringLiteral("MWLDAO: Removing Requested Procedure time: "));
}

// Deletes a single step by id, leaving its procedure in place.
bool MWLDAO::removeScheduledStep(int stepId)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Removing Scheduled Step with ID " << stepId;
    SqlConnection connection;
    return runOwn(connection, QStringLiteral("DELETE FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = :step_id"),
                  SqlBindings{{QStringLiteral(":step_id"), stepId}},
                  "MWLDAO: Error during removing Scheduled Step. Cannot open connection",
                  "MWLDAO: Error during removing Scheduled Step. Can not execute query",
                  QStringLiteral("MWLDAO: Removing Scheduled Step time: "));
}

// A procedure row is kept while any of its steps, in either table, is SCHEDULED or IN_PROGRESS.
// Example: steps COMPLETED and IN_PROGRESS keep it, while steps COMPLETED and DISCONTINUED delete
// it. A procedure with no steps in either table is deleted as well.
bool MWLDAO::deleteCompleted()
{
    Log::trace(QStringLiteral("MWLDAO: Removing completed Scheduled Procedure Steps"), LogRanks::storage);
    SqlConnection connection;
    // Unified worklist entries have no scheduled steps; only finished ones go.
    return runOwn(connection,
                  QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE ID NOT IN (SELECT REQUESTED_PROC_ID FROM "
                                 "DICOM_SCHEDULED_PROC_STEP WHERE STEP_STATUS IN ('SCHEDULED', 'IN_PROGRESS')) AND ID NOT "
                                 "IN (SELECT REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE STEP_STATUS IN "
                                 "('SCHEDULED', 'IN_PROGRESS'))"),
                  SqlBindings{}, "MWLDAO: Error during removing completed Scheduled Procedure Steps. Cannot open connection",
                  "MWLDAO: Error during removing completed Scheduled Procedure Steps. Can not execute query",
                  QStringLiteral("MWLDAO: Removing completed Scheduled Procedure Steps time: "));
}

// Sets the status of every step of every procedure that carries the accession number, possibly
// several procedures at once.
bool MWLDAO::updateScheduledStepStatus(const QString& accessionNumber, const QString& status)
{
    LOG_TRACE(LogRanks::storage, -1) << "MWLDAO: Update Scheduled Step status. Set status " << status
                                     << " for step with accession number " << accessionNumber;
    SqlConnection connection;
    // Each dialect needs its own join form for this UPDATE: PostgreSQL names the second table in
    // UPDATE ... FROM, while MariaDB uses a multi-table UPDATE with INNER JOIN.
    const QString sql =
        SqlDialect::driverName() == SqlDialect::postgresDriver
            ? QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP SET STEP_STATUS = :status FROM DICOM_REQUESTED_PROC WHERE "
                             "DICOM_SCHEDULED_PROC_STEP.requested_proc_id = DICOM_REQUESTED_PROC.id and "
                             "DICOM_REQUESTED_PROC.ACCESSION_NUMBER = :accession_number")
            : QStringLiteral("UPDATE DICOM_SCHEDULED_PROC_STEP INNER JOIN DICOM_REQUESTED_PROC ON "
                             "DICOM_SCHEDULED_PROC_STEP.REQUESTED_PROC_ID = DICOM_REQUESTED_PROC.ID SET "
                             "DICOM_SCHEDULED_PROC_STEP.STEP_STATUS = :status WHERE "
                             "DICOM_REQUESTED_PROC.ACCESSION_NUMBER = :accession_number");
    return runOwn(connection, sql,
                  SqlBindings{{QStringLiteral(":status"), status}, {QStringLiteral(":accession_number"), accessionNumber}},
                  "MWLDAO: Error during updating Scheduled Step status. Cannot open connection",
                  "MWLDAO: Error during updating Scheduled Step status. Can not execute query");
}
