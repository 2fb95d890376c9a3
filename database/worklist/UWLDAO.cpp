/*
 * Stores, claims, updates, searches and deletes unified worklist entries, each a
 * DICOM_REQUESTED_PROC row that insertProcedure writes with exactly one UNIFIED_PROCEDURE_STEP
 * row. Every public function opens its own SqlConnection, and multi-statement work runs its
 * statements on separate connections, so insertProcedure removes a procedure whose step could not
 * be written. Ownership of a step is its transaction UID: setupTransactionUid sets it only while
 * it is empty. checkTransactionUid and updateProcedure then accept that UID or an empty one, and
 * setPerformingAe accepts only that UID. Both searches share the select lists and
 * runProcedureSearch. They report the total either from a window column on PostgreSQL or from a
 * separate count call on other drivers.
 */
#include "database/worklist/UWLDAO.h"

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
// The only status a new step is stored with, whatever status the entry brings.
const QString scheduledStatus = QStringLiteral("SCHEDULED");

// Aliased procedure columns for both searches. The aliases keep rp.ID apart from ups.ID in the
// joined rows, and rp_id is the name findUwl groups by.
const QString procedureSelectList = QStringLiteral(
    "rp.ID AS rp_id, rp.PATIENT_ID AS patient_id, rp.PID AS pid, rp.PATIENT_NAME AS patient_name, "
    "rp.PATIENT_SEX AS patient_sex, rp.PATIENT_DOB AS patient_dob, rp.PATIENT_WEIGHT AS patient_weight, "
    "rp.PREGNANCY_STATUS AS pregnancy_status, rp.STUDY_UID AS study_uid, rp.ACCESSION_NUMBER AS accession_number, "
    "rp.ADMISSION_ID AS admission_id, rp.PROC_DESCRIPTION AS proc_description, rp.RPCS_CODE_VALUE AS rpcs_code_value, "
    "rp.RPCS_CODING_SCHEME_VERSION AS rpcs_coding_scheme_version, "
    "rp.RPCS_CODING_SCHEME_DESIGNATOR AS rpcs_coding_scheme_designator, rp.RPCS_CODE_MEANING AS rpcs_code_meaning");

// Aliased step columns for findUwlWithUnifiedSteps. readStepFields reads them with `aliases` true;
// transaction_uid, which it skips, is read by the search itself.
const QString stepSelectList = QStringLiteral(
    "ups.ID AS ups_id, ups.READINESS_STATE AS readiness_state, ups.STEP_STATUS AS step_status, "
    "ups.PRIORITY AS priority, ups.INSTANCE_UID AS instance_uid, ups.TRANSACTION_UID AS transaction_uid, "
    "ups.STEP_DESCRIPTION AS step_description, ups.PERFORMER_NAME AS performer_name, "
    "ups.PERFORMER_ORGANIZATION AS performer_organization, ups.START_DATE AS start_date, "
    "ups.START_TIME AS start_time, ups.UPDATE_DATE AS update_date, ups.UPDATE_TIME AS update_time, "
    "ups.FINISH_DATE AS finish_date, ups.FINISH_TIME AS finish_time, ups.UPCS_CODE_VALUE AS upcs_code_value, "
    "ups.UPCS_CODING_SCHEME_VERSION AS upcs_coding_scheme_version, "
    "ups.UPCS_CODING_SCHEME_DESIGNATOR AS upcs_coding_scheme_designator, ups.UPCS_CODE_MEANING AS upcs_code_meaning");

// Plain step columns for findStep. TRANSACTION_UID is left out, matching readStepFields, so a step
// looked up by ID or UID does not get its transaction UID from the row.
const QString stepColumns = QStringLiteral(
    "ID, READINESS_STATE, STEP_STATUS, PRIORITY, INSTANCE_UID, STEP_DESCRIPTION, PERFORMER_NAME, "
    "PERFORMER_ORGANIZATION, START_DATE, START_TIME, UPDATE_DATE, UPDATE_TIME, FINISH_DATE, FINISH_TIME, "
    "UPCS_CODE_VALUE, UPCS_CODING_SCHEME_VERSION, UPCS_CODING_SCHEME_DESIGNATOR, UPCS_CODE_MEANING");

// Chooses between the PostgreSQL forms (window total, STRING_AGG) and the others (separate row
// count, GROUP_CONCAT).
bool isPostgres()
{
    return SqlDialect::driverName() == SqlDialect::postgresDriver;
}

// Fills every step field but the transaction UID from the columns of the same
// names, or from the search aliases when `prefix` names them.
void readStepFields(const QSqlRecord& row, UnifiedProcedureStep& step, bool aliases)
{
    // Picks either the column name or the alias for each field, so one reader serves both the
    // plain findStep select and the aliased search select.
    auto text = [&row, aliases](const char* column, const char* alias) {
        return row.value(QLatin1String(aliases ? alias : column)).toString();
    };
    // The ID is the only field read as a number. A NULL text column reads as an empty string.
    step.id = row.value(QLatin1String(aliases ? "ups_id" : "ID")).toInt();
    step.readinessState = text("READINESS_STATE", "readiness_state");
    step.status = text("STEP_STATUS", "step_status");
    step.priority = text("PRIORITY", "priority");
    step.instanceUid = text("INSTANCE_UID", "instance_uid");
    step.stepDescription = text("STEP_DESCRIPTION", "step_description");
    step.performerName = text("PERFORMER_NAME", "performer_name");
    step.performerOrganization = text("PERFORMER_ORGANIZATION", "performer_organization");
    step.startDate = text("START_DATE", "start_date");
    step.startTime = text("START_TIME", "start_time");
    step.updateDate = text("UPDATE_DATE", "update_date");
    step.updateTime = text("UPDATE_TIME", "update_time");
    step.finishDate = text("FINISH_DATE", "finish_date");
    step.finishTime = text("FINISH_TIME", "finish_time");
    step.codeValue = text("UPCS_CODE_VALUE", "upcs_code_value");
    step.codingSchemeVersion = text("UPCS_CODING_SCHEME_VERSION", "upcs_coding_scheme_version");
    step.codingSchemeDesignator = text("UPCS_CODING_SCHEME_DESIGNATOR", "upcs_coding_scheme_designator");
    step.codeMeaning = text("UPCS_CODE_MEANING", "upcs_code_meaning");
}

// Executes the prepared statement and logs at TRACE "<timing><n> msec".
bool executeTimed(SqlConnection& connection, const char* failure, const char* timing)
{
    QElapsedTimer timer;
    timer.start();
    // Only the execute is timed, and the time is logged only when it succeeds.
    if (!DAOUtils::execute(connection, failure))
        return false;
    LOG_TRACE(LogRanks::storage, -1) << timing << timer.elapsed() << " msec";
    return true;
}

// Runs a requested procedure search: `values` fill the condition's slots,
// the limit and offset the last two.
bool runProcedureSearch(SqlConnection& connection, const QString& sql, const QList<QString>& values,
                        const QVariant& limit, const QVariant& offset)
{
    // Binding is positional, so `values` must follow the order of their ? slots in `sql`, and the
    // last two ? must be LIMIT and OFFSET. Example: with values {a, b}, a and b take slots 0 and
    // 1, the limit slot 2 and the offset slot 3.
    connection->prepare(sql);
    int position = 0;
    for (const QString& value : qAsConst(values))
        connection->bindValue(position++, value);
    connection->bindValue(position++, limit);
    connection->bindValue(position++, offset);
    return executeTimed(connection, "UWLDAO: Failure to selecting Requested Procedures. Can not execute query",
                        "UWLDAO: Searching Requested Procedures time: ");
}

// A requested procedure whose step could not be stored (a workitem UID that
// already exists, for one) would be left without any step: the modality
// worklist would take it for one of its own entries.
void removeProcedureWithoutStep(int procedureId)
{
    // Uses a connection of its own, separate from the ones the insert used.
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to remove Requested Procedure without step. Cannot open connection"))
        return;
    // The NOT EXISTS guard deletes the procedure only while no step points to it, so a procedure
    // that does have a step is kept even if this is called for it.
    connection->prepare(QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE ID = :id AND NOT EXISTS (SELECT 1 FROM "
                                       "UNIFIED_PROCEDURE_STEP ups WHERE ups.REQUESTED_PROCEDURE_ID = "
                                       "DICOM_REQUESTED_PROC.ID)"));
    connection->bindValue(QStringLiteral(":id"), procedureId);
    // The result is not checked, because the caller reports the failed insert either way.
    DAOUtils::execute(connection, "UWLDAO: Failure to remove Requested Procedure without step. Can not execute query");
}

// Takes only the first row. With no row, `step` is left unchanged and the call returns true.
// `condition` follows the table name directly, so it may open with a table alias, as the lookup by
// UID does.
bool findStep(const QString& condition, const QVariant& key, const QString& keyName, UnifiedProcedureStep& step)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to selecting UWLDAO Step. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT ") + stepColumns + QStringLiteral(" FROM UNIFIED_PROCEDURE_STEP ")
                        + condition);
    connection->bindValue(keyName, key);
    if (!executeTimed(connection, "UWLDAO: Failure to selecting Unified Procedure Step. Can not execute query",
                      "UWLDAO: Selecting Unified Procedure Step time: "))
        return false;
    if (connection->next())
        readStepFields(connection->record(), step, false);
    return true;
}

// The requested procedure's values under the names that its insert and its
// update share (not its ID or study UID).
void bindProcedureValues(SqlConnection& connection, const UnifiedProceduresWorklist& entry)
{
    // The PATIENT_ID column takes the numeric patientNumber, while PID takes the patientId text.
    connection->bindValue(QStringLiteral(":patient_id"), entry.patientNumber);
    connection->bindValue(QStringLiteral(":pid"), entry.patientId);
    connection->bindValue(QStringLiteral(":patient_name"), entry.patientName);
    connection->bindValue(QStringLiteral(":patient_sex"), entry.patientSex);
    connection->bindValue(QStringLiteral(":patient_dob"), entry.patientBirthDate);
    connection->bindValue(QStringLiteral(":patient_weight"), entry.patientWeight);
    connection->bindValue(QStringLiteral(":pregnancy_status"), int(entry.pregnancyStatus));
    // The getters return values already passed through the setters' length rules, so no cut is
    // applied again here.
    connection->bindValue(QStringLiteral(":accession_number"), entry.getAccessionNumber());
    connection->bindValue(QStringLiteral(":admission_id"), entry.getAdmissionId());
    connection->bindValue(QStringLiteral(":proc_description"), entry.procedureDescription);
    connection->bindValue(QStringLiteral(":rpcs_code_value"), entry.procedureCodeValue);
    connection->bindValue(QStringLiteral(":rpcs_coding_scheme_version"), entry.procedureCodingSchemeVersion);
    connection->bindValue(QStringLiteral(":rpcs_coding_scheme_designator"), entry.procedureCodingSchemeDesignator);
    connection->bindValue(QStringLiteral(":rpcs_code_meaning"), entry.procedureCodeMeaning);
}

// The step's values that a client may set, under the names that the step's
// insert and its update share (not its status, UIDs or IDs, which each
// statement binds as it needs them).
void bindStepValues(SqlConnection& connection, const UnifiedProcedureStep& step)
{
    // The status is left out, so the step update in updateProcedure cannot change it.
    connection->bindValue(QStringLiteral(":readiness_state"), step.readinessState);
    connection->bindValue(QStringLiteral(":priority"), step.priority);
    connection->bindValue(QStringLiteral(":step_description"), step.stepDescription);
    connection->bindValue(QStringLiteral(":performer_name"), step.performerName);
    connection->bindValue(QStringLiteral(":performer_organization"), step.performerOrganization);
    connection->bindValue(QStringLiteral(":start_date"), step.startDate);
    connection->bindValue(QStringLiteral(":start_time"), step.startTime);
    connection->bindValue(QStringLiteral(":update_date"), step.updateDate);
    connection->bindValue(QStringLiteral(":update_time"), step.updateTime);
    connection->bindValue(QStringLiteral(":finish_date"), step.finishDate);
    connection->bindValue(QStringLiteral(":finish_time"), step.finishTime);
    connection->bindValue(QStringLiteral(":upcs_code_value"), step.codeValue);
    connection->bindValue(QStringLiteral(":upcs_coding_scheme_version"), step.codingSchemeVersion);
    connection->bindValue(QStringLiteral(":upcs_coding_scheme_designator"), step.codingSchemeDesignator);
    connection->bindValue(QStringLiteral(":upcs_code_meaning"), step.codeMeaning);
}
} // namespace

// Inserts the procedure and then its step, each on its own connection. entry.id and the step's id
// receive the new row IDs.
bool UWLDAO::insertProcedure(UnifiedProceduresWorklist& entry)
{
    Log::trace(QStringLiteral("UWLDAO: Inserting Requested Procedure"), LogRanks::storage);
    QString refusal;
    // Exactly one step is accepted; zero or two steps are refused before anything is written.
    if (entry.steps.isEmpty())
        refusal = QStringLiteral("Steps in Requested Procedure can't be empty");
    else if (entry.steps.size() > 1)
        refusal = QStringLiteral("Unified Procedure Worklist can't have more than one step in Requested Procedure");
    if (!refusal.isEmpty()) {
        Log::error(QStringLiteral("UWLDAO: Failure to insert Requested Procedure. ") + refusal, LogRanks::storage);
        return false;
    }
    // Read once so that both ID expressions use the same driver's syntax.
    const QString driverName = SqlDialect::driverName();
    {
        // Scoped so this connection is released before the step's connection is opened.
        SqlConnection connection;
        if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to insert Requested Procedure. Cannot open connection"))
            return false;
        // The ID is written into the SQL text as the next value for DICOM_REQUESTED_PROC, in the
        // driver's own syntax, rather than bound.
        connection->prepare(
            QStringLiteral("INSERT  INTO  DICOM_REQUESTED_PROC (ID, PATIENT_ID, PID, PATIENT_NAME, PATIENT_SEX, "
                           "PATIENT_DOB, PATIENT_WEIGHT, PREGNANCY_STATUS, STUDY_UID, ACCESSION_NUMBER, ADMISSION_ID, "
                           "PROC_DESCRIPTION, RPCS_CODE_VALUE, RPCS_CODING_SCHEME_VERSION, RPCS_CODING_SCHEME_DESIGNATOR, "
                           "RPCS_CODE_MEANING) VALUES (%1, :patient_id, :pid, :patient_name, :patient_sex, :patient_dob, "
                           ":patient_weight, :pregnancy_status, :study_uid, :accession_number, :admission_id, "
                           ":proc_description, :rpcs_code_value, :rpcs_coding_scheme_version, "
                           ":rpcs_coding_scheme_designator, :rpcs_code_meaning)")
                .arg(SQLStatements::getNextValueByTableNameStatement(driverName, QStringLiteral("DICOM_REQUESTED_PROC"))));
        bindProcedureValues(connection, entry);
        connection->bindValue(QStringLiteral(":study_uid"), entry.studyInstanceUid);
        if (!DAOUtils::execute(connection, "UWLDAO: Failure to insert Requested Procedure. Can not execute query"))
            return false;
        // An ID of 0 is taken to mean the driver returned none, and it ends the insert as a
        // failure.
        const int procedureId = connection->lastInsertId().toInt();
        if (procedureId == 0) {
            DAOUtils::abort("UWLDAO: Failure to insert Requested Procedure. Can not get last inserted ID", connection);
            return false;
        }
        entry.id = procedureId;
    }

    // With exactly one step, last() is that step. It is taken by reference so its new ID lands in
    // `entry`.
    UnifiedProcedureStep& step = entry.steps.last();
    // A status other than SCHEDULED only produces a warning. The row is bound with scheduledStatus
    // below, while the entry's own status field keeps what the caller set.
    if (step.status != scheduledStatus) {
        LOG_WARN(LogRanks::storage, -1) << "UWLDAO: Status " << step.status << "is not allowed, when UPS creating. "
                                        << "For this instance will be used status SCHEDULED";
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to insert step of Requested Procedure. Cannot open connection"))
        return false;
    // The step ID comes from DICOM_UPS_SEQUENCE in the same way, and REQUESTED_PROCEDURE_ID links
    // the step to the procedure just inserted.
    connection->prepare(
        QStringLiteral("INSERT  INTO  UNIFIED_PROCEDURE_STEP (ID, REQUESTED_PROCEDURE_ID, READINESS_STATE, STEP_STATUS, "
                       "PRIORITY, INSTANCE_UID, STEP_DESCRIPTION, PERFORMER_NAME, PERFORMER_ORGANIZATION, START_DATE, "
                       "START_TIME, UPDATE_DATE, UPDATE_TIME, FINISH_DATE, FINISH_TIME, UPCS_CODE_VALUE, "
                       "UPCS_CODING_SCHEME_VERSION, UPCS_CODING_SCHEME_DESIGNATOR, UPCS_CODE_MEANING) VALUES (%1, "
                       ":requested_procedure_id, :readiness_state, :step_status, :priority, :instance_uid, "
                       ":step_description, :performer_name, :performer_organization, :start_date, :start_time, "
                       ":update_date, :update_time, :finish_date, :finish_time, :upcs_code_value, "
                       ":upcs_coding_scheme_version, :upcs_coding_scheme_designator, :upcs_code_meaning)")
            .arg(SQLStatements::getNextValueBySequenceNameStatement(driverName, QStringLiteral("DICOM_UPS_SEQUENCE"))));
    connection->bindValue(QStringLiteral(":requested_procedure_id"), entry.id);
    bindStepValues(connection, step);
    connection->bindValue(QStringLiteral(":step_status"), scheduledStatus);
    connection->bindValue(QStringLiteral(":instance_uid"), step.instanceUid);
    // If the step cannot be stored, the procedure row already written is removed so it does not
    // remain without a step.
    if (!DAOUtils::execute(connection,
                           "UWLDAO: Failure to insert step of Requested Procedure. Can not execute query")) {
        removeProcedureWithoutStep(entry.id);
        return false;
    }
    const int stepId = connection->lastInsertId().toInt();
    if (stepId == 0) {
        DAOUtils::abort("UWLDAO: Failure to insert Unified Procedure Step. Cannot get last inserted ID", connection);
        return false;
    }
    // entry.id is already set by now even when the step insert fails; step.id is set only here.
    step.id = stepId;
    return true;
}

// Claims the step for `transactionUid` only while it has no transaction UID. `claimed` is false
// when the step is missing or already claimed, even by the same UID. Example: when two claims
// race, the first sets the column, so the second's IS NULL test matches no row and it gets false.
bool UWLDAO::setupTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& claimed)
{
    claimed = false;
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Setup Transaction UID for " << instanceUid;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to setup Transaction UID. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP ups    SET TRANSACTION_UID = :transaction_uid WHERE "
                                       "   ups.TRANSACTION_UID IS NULL AND    ups.INSTANCE_UID = :uid;"));
    connection->bindValue(QStringLiteral(":transaction_uid"), transactionUid);
    connection->bindValue(QStringLiteral(":uid"), instanceUid);
    if (!DAOUtils::execute(connection, "UWLDAO: Failure to setup Transaction UID. Can not execute query"))
        return false;
    // Because of the IS NULL guard, the count is positive only for a fresh claim.
    claimed = connection->numRowsAffected() > 0;
    return true;
}

// `owned` is true when a step with that UID exists and is either unclaimed or claimed by this very
// UID. A missing step gives false.
bool UWLDAO::checkTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& owned)
{
    owned = false;
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Trying to check Unified Procedure ownership with Transaction UID "
                                     << transactionUid << " for UPS with UID: " << instanceUid;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to check Unified Procedure ownership. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT   ups.ID FROM   UNIFIED_PROCEDURE_STEP ups WHERE   ups.INSTANCE_UID = "
                                       ":instance_uid   AND ( ups.TRANSACTION_UID = :transaction_uid OR "
                                       "ups.TRANSACTION_UID IS NULL )"));
    connection->bindValue(QStringLiteral(":instance_uid"), instanceUid);
    connection->bindValue(QStringLiteral(":transaction_uid"), transactionUid);
    if (!DAOUtils::execute(connection, "UWLDAO: Failure to check Unified Procedure ownership. Can not execute query"))
        return false;
    // Only whether a row came back matters; the selected ID is not read.
    owned = connection->next();
    return true;
}

bool UWLDAO::updateUnifiedStepStatus(const QString& instanceUid, const QString& status, bool& updated)
{
    updated = false;
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Update Unified Procedure Step status. Set status " << status
                                     << " for procedure with UID " << instanceUid;
    // These are the statuses a step may move from to reach `status`. An empty list refuses the
    // change before any connection is opened.
    const QStringList allowedFrom = UnifiedProcedureStep::getAllowedTransitionStatuses(status);
    if (allowedFrom.isEmpty()) {
        LOG_WARN(LogRanks::storage, -1) << "UWLDAO: Failure to update Unified Procedure Step status. Status " << status
                                        << " doesn't have any allowed transitions";
        return false;
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to update Unified Procedure Step status. Cannot open connection"))
        return false;
    // One placeholder per allowed status: a single bound list would be
    // compared as one text "A,B" and match nothing once a state has two.
    QStringList placeholders;
    // Example: two allowed statuses give IN (:allowed_transition_from0,
    // :allowed_transition_from1), and each placeholder is bound to one status below.
    for (int i = 0; i < allowedFrom.size(); ++i)
        placeholders << QStringLiteral(":allowed_transition_from%1").arg(i);
    connection->prepare(QStringLiteral(" UPDATE    UNIFIED_PROCEDURE_STEP ups  SET    STEP_STATUS = :status  WHERE    "
                                       "ups.INSTANCE_UID = :uid AND    ups.STEP_STATUS IN (%1)")
                            .arg(placeholders.join(QStringLiteral(", "))));
    connection->bindValue(QStringLiteral(":status"), status);
    connection->bindValue(QStringLiteral(":uid"), instanceUid);
    for (int i = 0; i < allowedFrom.size(); ++i)
        connection->bindValue(placeholders.at(i), allowedFrom.at(i));
    if (!DAOUtils::execute(connection,
                           "UWLDAO: Failure to update Unified Procedure Step status. Can not execute query"))
        return false;
    // False when the step is missing or not in an allowed status, which is how a refused
    // transition is told apart from a database failure.
    updated = connection->numRowsAffected() > 0;
    return true;
}

bool UWLDAO::selectUnifiedStepStatus(const QString& instanceUid, QString& status)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Select status of Unified Step by UID " << instanceUid;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to select status of Unified Procedure Step. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT   ups.STEP_STATUS FROM   UNIFIED_PROCEDURE_STEP ups WHERE   "
                                       "ups.INSTANCE_UID = :instance_uid;"));
    connection->bindValue(QStringLiteral(":instance_uid"), instanceUid);
    if (!executeTimed(connection, "UWLDAO: Failure to select status of Unified Procedure Step. Can not execute query",
                      "UWLDAO: Select Unfied Procedure Step time: "))
        return false;
    // With no row, `status` keeps its previous value. If several rows match, the last one read
    // wins.
    while (connection->next())
        status = connection->value(QStringLiteral("STEP_STATUS")).toString();
    return true;
}

bool UWLDAO::isUnifiedStepExists(const QString& instanceUid, bool& exists)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Find Unified Step by UID " << instanceUid;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "UWLDAO: Error during find Unified Procedure Step. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT   ups.ID FROM   UNIFIED_PROCEDURE_STEP ups WHERE   ups.INSTANCE_UID = "
                                       ":instance_uid;"));
    connection->bindValue(QStringLiteral(":instance_uid"), instanceUid);
    if (!executeTimed(connection, "UWLDAO: Error during find Unified Procedure Step. Can not execute query",
                      "UWLDAO: Find Unified Procedure Step time: "))
        return false;
    // `exists` is written only when the query ran, so on a false return it keeps its old value.
    exists = connection->next();
    return true;
}

bool UWLDAO::findUnifiedStep(int id, UnifiedProcedureStep& step)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Select Unified Step by ID " << id;
    return findStep(QStringLiteral("WHERE ID = :id;"), id, QStringLiteral(":id"), step);
}

bool UWLDAO::findUnifiedStep(const QString& instanceUid, UnifiedProcedureStep& step)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Select Unified Step by UID " << instanceUid;
    return findStep(QStringLiteral("ups WHERE ups.INSTANCE_UID = :uid;"), instanceUid, QStringLiteral(":uid"), step);
}

// Appends one entry per joined procedure-step row to `results` without clearing it, each entry
// holding that single step with its transaction UID. `fuzzy` is passed on to the condition
// builder. No ordering is added, so rows arrive in the database's order.
bool UWLDAO::findUwlWithUnifiedSteps(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results,
                                     int* total, bool fuzzy, unsigned int limit, unsigned int offset)
{
    // Decided once, so the SQL that is built and the way the total is read agree.
    const bool postgres = isPostgres();
    Log::trace(QStringLiteral("UWLDAO: Trying search Requested Procedures"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to selecting Requested Procedures. Cannot open connection"))
        return false;
    const DAOUtils::TotalCountParts count =
        DAOUtils::totalCountParts(total != nullptr, postgres, QStringLiteral("total_count"));
    QList<QString> values;
    const QString conditions = SQLStatements::getFindUPSCondition(keys, values, fuzzy);
    // QString::arg with several strings fills all markers in one pass, so a % inside the condition
    // text is not taken for a marker.
    const QString sql = (QStringLiteral("SELECT %1 ") + procedureSelectList + QStringLiteral(", ") + stepSelectList
                         + QStringLiteral("%2 FROM DICOM_REQUESTED_PROC rp INNER JOIN UNIFIED_PROCEDURE_STEP ups ON rp.ID = "
                                          "ups.REQUESTED_PROCEDURE_ID %3 LIMIT ? OFFSET ?"))
                            .arg(count.foundRows, count.windowCount, conditions);
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Selecting Requested Procedures query: " << sql;
    if (!runProcedureSearch(connection, sql, values, limit, offset))
        return false;
    while (connection->next()) {
        const QSqlRecord row = connection->record();
        UnifiedProceduresWorklist entry;
        WorklistRows::readProcedure(row, entry);
        UnifiedProcedureStep step;
        readStepFields(row, step, true);
        step.transactionUid = row.value(QStringLiteral("transaction_uid")).toString();
        entry.addStep(step);
        results.append(entry);
        // On PostgreSQL every row carries the same window total, so the last row's value stands.
        // With no rows, `*total` is not written here.
        if (total && postgres)
            *total = row.value(QStringLiteral("total_count")).toInt();
    }
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Requested Procedures were found. Count: " << results.size();
    // Other drivers get the total after the rows are read, through a separate call on the same
    // connection.
    if (total && !postgres)
        return DAOUtils::getRowCountForMysql(connection, total);
    return true;
}

// Returns one entry per matching requested procedure, without steps. Because of the GROUP BY,
// limit and offset count procedures.
bool UWLDAO::findUwl(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results, int* total, int limit,
                     int offset, const QString& sortName, bool ascending)
{
    const bool postgres = isPostgres();
    Log::trace(QStringLiteral("UWLDAO: Trying search Requested Procedures"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to selecting Requested Procedures. Cannot open connection"))
        return false;
    const DAOUtils::TotalCountParts count =
        DAOUtils::totalCountParts(total != nullptr, postgres, QStringLiteral("total_count"));
    // Both aggregates join the distinct statuses with commas, so one split serves either driver.
    const QString statusAggregate = postgres ? QStringLiteral("STRING_AGG(DISTINCT STEP_STATUS, ',')")
                                             : QStringLiteral("GROUP_CONCAT(DISTINCT STEP_STATUS)");
    QList<QString> values;
    const QString conditions = SQLStatements::getFindUPSCondition(keys, values, false);
    const QString ordering = WorklistRows::groupedOrdering(
        SQLStatements::getOrderingStatement(sortName, ascending, SQLStatements::UwlOrder));
    // The status subquery reads every step of the procedure, not only the steps the conditions
    // matched. The join with the conditions decides which procedures appear.
    const QString sql = (QStringLiteral("SELECT %1 ") + procedureSelectList
                         + QStringLiteral(", (SELECT %2 FROM UNIFIED_PROCEDURE_STEP  WHERE REQUESTED_PROCEDURE_ID = rp.ID) "
                                          "AS rp_statuses  %3 FROM  DICOM_REQUESTED_PROC rp INNER JOIN "
                                          "UNIFIED_PROCEDURE_STEP ups ON  rp.ID = ups.REQUESTED_PROCEDURE_ID %4 GROUP BY "
                                          "rp_id %5 LIMIT ? OFFSET ?"))
                            .arg(count.foundRows, statusAggregate, count.windowCount, conditions, ordering);
    // The same binding order applies: condition values first, then limit and offset. sortName
    // reaches the SQL only through getOrderingStatement.
    if (!runProcedureSearch(connection, sql, values, limit, offset))
        return false;
    while (connection->next()) {
        const QSqlRecord row = connection->record();
        UnifiedProceduresWorklist entry;
        WorklistRows::readProcedure(row, entry);
        // Example: an rp_statuses value of "SCHEDULED,COMPLETED" becomes the two-item list
        // SCHEDULED, COMPLETED.
        entry.stepStatuses = row.value(QStringLiteral("rp_statuses")).toString().split(QLatin1Char(','));
        results.append(entry);
        if (total && postgres)
            *total = row.value(QStringLiteral("total_count")).toInt();
    }
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Requested Procedures were selected. Count: " << results.size();
    if (total && !postgres)
        return DAOUtils::getRowCountForMysql(connection, total);
    return true;
}

// Updates the procedure row and then the entry's last step, both identified through `instanceUid`.
// The step's status and UIDs are not written.
bool UWLDAO::updateProcedure(const QString& instanceUid, UnifiedProceduresWorklist& entry)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Updating Unified Procedure with UID " << instanceUid;
    if (entry.steps.isEmpty()) {
        Log::error(QStringLiteral("UWLDAO: Failure to update Unified Procedure. Steps in Requested Procedure can't be "
                                  "empty"),
                   LogRanks::storage);
        return false;
    }
    // Only the last step is used; any earlier steps in `entry` are ignored.
    const UnifiedProcedureStep& step = entry.steps.last();
    // A transaction UID in the entry must equal the stored one, or the stored one must be empty,
    // before anything changes. Without a transaction UID the check is skipped.
    if (!step.transactionUid.isEmpty()) {
        bool owned = false;
        if (!checkTransactionUid(instanceUid, step.transactionUid, owned))
            return false;
        if (!owned) {
            LOG_ERROR(LogRanks::storage, -1) << "UWLDAO: Unified Procedure Worklist with transaction UID "
                                             << step.transactionUid << " has been not found";
            return false;
        }
    }
    {
        // This connection closes at the end of the block, before the step update opens the next
        // one, so the two updates run separately.
        SqlConnection connection;
        if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to update Unified Procedure. Cannot open connection"))
            return false;
        // The row must be the requested procedure of this workitem, so that
        // a stale or foreign ID cannot change another entry.
        connection->prepare(QStringLiteral(
            "UPDATE  DICOM_REQUESTED_PROC SET PATIENT_ID = :patient_id, PID = :pid, PATIENT_NAME = :patient_name, "
            "PATIENT_SEX = :patient_sex, PATIENT_DOB = :patient_dob, PATIENT_WEIGHT = :patient_weight, "
            "PREGNANCY_STATUS = :pregnancy_status, ACCESSION_NUMBER = :accession_number, ADMISSION_ID = :admission_id, "
            "PROC_DESCRIPTION = :proc_description, RPCS_CODE_VALUE = :rpcs_code_value, "
            "RPCS_CODING_SCHEME_VERSION = :rpcs_coding_scheme_version, "
            "RPCS_CODING_SCHEME_DESIGNATOR = :rpcs_coding_scheme_designator, RPCS_CODE_MEANING = :rpcs_code_meaning "
            "WHERE ID = :id AND ID IN (SELECT REQUESTED_PROCEDURE_ID FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = "
            ":uid)"));
        bindProcedureValues(connection, entry);
        // If entry.id is not the procedure of the step with `instanceUid`, no row matches, and the
        // call still goes on to the step update.
        connection->bindValue(QStringLiteral(":id"), entry.id);
        connection->bindValue(QStringLiteral(":uid"), instanceUid);
        if (!DAOUtils::execute(connection, "UWLDAO: Failure to update Unified Procedure. Can not execute query"))
            return false;
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "UWLDAO: Failure to update Unified Procedure Step. Cannot open connection"))
        return false;
    // With a transaction UID, the step update matches an unclaimed step or one claimed by that
    // UID; without one, it matches only an unclaimed step.
    const bool claimedByEntry = !step.transactionUid.isEmpty();
    connection->prepare(
        QStringLiteral("UPDATE  UNIFIED_PROCEDURE_STEP SET READINESS_STATE = :readiness_state, PRIORITY = :priority, "
                       "STEP_DESCRIPTION = :step_description, PERFORMER_NAME = :performer_name, "
                       "PERFORMER_ORGANIZATION = :performer_organization, START_DATE = :start_date, START_TIME = "
                       ":start_time, UPDATE_DATE = :update_date, UPDATE_TIME = :update_time, FINISH_DATE = :finish_date, "
                       "FINISH_TIME = :finish_time, UPCS_CODE_VALUE = :upcs_code_value, UPCS_CODING_SCHEME_VERSION = "
                       ":upcs_coding_scheme_version, UPCS_CODING_SCHEME_DESIGNATOR = :upcs_coding_scheme_designator, "
                       "UPCS_CODE_MEANING = :upcs_code_meaning WHERE  ID = :id AND INSTANCE_UID = :uid AND "
                       "(TRANSACTION_UID IS NULL %1);")
            .arg(claimedByEntry ? QStringLiteral("OR TRANSACTION_UID = :transaction_uid") : QString()));
    bindStepValues(connection, step);
    // step.id and instanceUid must both match the same row, so a step ID from another workitem
    // changes nothing.
    connection->bindValue(QStringLiteral(":id"), step.id);
    connection->bindValue(QStringLiteral(":uid"), instanceUid);
    if (claimedByEntry)
        connection->bindValue(QStringLiteral(":transaction_uid"), step.transactionUid);
    return DAOUtils::execute(connection, "UWLDAO: Failure to update Unified Procedure Step. Can not execute query");
}

// Overwrites the code sequence of every step with that instance UID, with no transaction UID
// check.
bool UWLDAO::updateUnifiedStepCodeSequence(const QString& instanceUid, const QString& codeValue,
                                           const QString& codingSchemeDesignator, const QString& codingSchemeVersion,
                                           const QString& codeMeaning)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Update Unified Procedure Step code sequence. "
                                     << "For procedure with UID " << instanceUid;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to update Unified Procedure Step code sequence. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET UPCS_CODE_MEANING = :code_meaning, "
                                       "UPCS_CODING_SCHEME_DESIGNATOR = :coding_scheme_designator, "
                                       "UPCS_CODING_SCHEME_VERSION = :coding_scheme_version, UPCS_CODE_VALUE = :code_value "
                                       "WHERE INSTANCE_UID = :uid"));
    connection->bindValue(QStringLiteral(":code_value"), codeValue);
    connection->bindValue(QStringLiteral(":coding_scheme_designator"), codingSchemeDesignator);
    connection->bindValue(QStringLiteral(":coding_scheme_version"), codingSchemeVersion);
    connection->bindValue(QStringLiteral(":code_meaning"), codeMeaning);
    connection->bindValue(QStringLiteral(":uid"), instanceUid);
    return DAOUtils::execute(connection,
                             "UWLDAO: Failure to update Unified Procedure Step code sequence. Can not execute query");
}

bool UWLDAO::setPerformingAe(const QString& instanceUid, const QString& transactionUid, const QString& aeTitle,
                             const QString& address)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Set performing AE " << aeTitle << " of Unified Procedure Step "
                                     << instanceUid;
    // A null connection lets WorklistRows::execute run on a connection of its own.
    QSharedPointer<SqlConnection> connection;
    QSqlQuery query;
    // Matches only a step claimed by exactly this transaction UID. An unclaimed step's NULL is
    // never equal to the bound value, so that step is left unchanged.
    return WorklistRows::execute(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET PERFORMER_AE_TITLE = :title, "
                                                "PERFORMER_ADDRESS = :address WHERE INSTANCE_UID = :uid AND "
                                                "TRANSACTION_UID = :transaction_uid"),
                                 QStringLiteral("set performing AE of Unified Procedure Step"),
                                 SqlBindings{{QStringLiteral(":title"), aeTitle},
                                             {QStringLiteral(":address"), address},
                                             {QStringLiteral(":uid"), instanceUid},
                                             {QStringLiteral(":transaction_uid"), transactionUid}},
                                 query, connection);
}

bool UWLDAO::findPerformingAe(const QString& instanceUid, QString& aeTitle, QString& address)
{
    LOG_TRACE(LogRanks::storage, -1) << "UWLDAO: Select performing AE of Unified Procedure Step " << instanceUid;
    // Cleared first, so a missing step yields two empty strings with a true result.
    aeTitle.clear();
    address.clear();
    QSharedPointer<SqlConnection> connection;
    QSqlQuery query;
    if (!WorklistRows::execute(QStringLiteral("SELECT PERFORMER_AE_TITLE, PERFORMER_ADDRESS FROM "
                                              "UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = :uid"),
                               QStringLiteral("select performing AE of Unified Procedure Step"),
                               SqlBindings{{QStringLiteral(":uid"), instanceUid}}, query, connection))
        return false;
    if (query.next()) {
        // Columns are read by position, in the order of the select list.
        aeTitle = query.value(0).toString();
        address = query.value(1).toString();
    }
    return true;
}

// Deletes each requested procedure that has a unified step in any state other than SCHEDULED or
// IN_PROGRESS.
bool UWLDAO::deleteCompleted()
{
    Log::trace(QStringLiteral("UWLDAO: Removing completed Unified Procedure Steps"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UWLDAO: Failure to remove completed Unified Procedure Steps. Cannot open connection"))
        return false;
    // The step goes with its requested procedure (cascading delete); rows of
    // the modality worklist have no unified step and are never touched.
    connection->prepare(QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC WHERE ID IN (SELECT REQUESTED_PROCEDURE_ID FROM "
                                       "UNIFIED_PROCEDURE_STEP WHERE STEP_STATUS NOT IN ('SCHEDULED', 'IN_PROGRESS'))"));
    // Success does not depend on how many procedures were deleted; deleting none also returns
    // true.
    if (!executeTimed(connection, "UWLDAO: Failure to remove completed Unified Procedure Steps. Can not execute query",
                      "UWLDAO: Removing completed Unified Procedure Steps time: "))
        return false;
    return true;
}
