/*
 * Reads and writes DICOM_MPPS rows, the performed procedure step records, and looks up the
 * accession number of a requested procedure for them. The functions that take a connection pointer
 * either pass it to ensureConnection and then prepare, bind and execute on it, or hand it to
 * WorklistRows::execute. A caller can therefore chain an insert, a status update and a removal on
 * one connection of its own. The single-argument remove opens a local SqlConnection and stays
 * apart from any caller transaction. Failures are logged and return false. A found or missing row
 * shows only in the output arguments, never in the return value.
 */
#include "database/worklist/MppsDAO.h"
#include "database/worklist/WorklistRows.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>

// The column list leaves out ID, so the database supplies it, and `mpps->id` keeps whatever value
// it held before the call.
bool MppsDAO::insert(const QSharedPointer<Mpps>& mpps, QSharedPointer<SqlConnection> connection)
{
    Log::trace(QStringLiteral("MPPSDAO: Inserting MPPS"), LogRanks::storage);
    // A null pointer is refused before any connection is taken.
    if (!mpps) {
        Log::warning(QStringLiteral("MPPSDAO: Error during inserting MPPS. Cannot insert mpps is null"),
                     LogRanks::storage);
        return false;
    }
    // A false result means no connection could be had, so nothing is written.
    if (!ensureConnection(connection)) {
        Log::warning(QStringLiteral("MPPSDAO: Error during inserting MPPS. Cannot open connection (no connection)"),
                     LogRanks::storage);
        return false;
    }
    SqlConnection& db = *connection;
    if (!db->prepare(QStringLiteral("INSERT  INTO  DICOM_MPPS ( SOP_INSTANCE_UID,  REQUESTED_PROC_ID,  "
                                    "SCHEDULED_PROC_STEP_ID,  STUDY_UID,  STATUS) VALUES (:sopInstance, "
                                    ":requestedProcId, :scheduledProcStepId, :studyUid, :status);"))) {
        DAOUtils::abort("Error during inserting MPPS. Can not prepare query ", db);
        return false;
    }
    db->bindValue(QStringLiteral(":sopInstance"), mpps->sopInstanceUid);
    db->bindValue(QStringLiteral(":requestedProcId"), mpps->requestedProcedureId);
    // hasScheduledStep() is true only for IDs above zero, so both Mpps::noStep (-1) and 0 bind a
    // null QVariant of type Int, which stores SQL NULL. For example, step 17 is stored as 17 and
    // step 0 as NULL.
    db->bindValue(QStringLiteral(":scheduledProcStepId"), mpps->hasScheduledStep()
                                                              ? QVariant(mpps->scheduledProcedureStepId)
                                                              : QVariant(QVariant::Int));
    db->bindValue(QStringLiteral(":studyUid"), mpps->studyUid);
    db->bindValue(QStringLiteral(":status"), mpps->status);
    if (!db->exec()) {
        DAOUtils::abort("MPPSDAO: Error during inserting MPPS. Can not execute query", db);
        return false;
    }
    return true;
}

// Builds a fresh Mpps from the row and reseats `mpps` to it, so any record still held elsewhere
// through the old pointer is not altered.
bool MppsDAO::get(const QString& sopInstanceUid, QSharedPointer<Mpps>& mpps, QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MPPSDAO: Select MPPS by SOPInstanceUID " << sopInstanceUid;
    if (!ensureConnection(connection)) {
        Log::warning(QStringLiteral("MPPSDAO: Error during selecting MPPS by SOPInstanceUID. Cannot open connection "
                                    "(no connection)"),
                     LogRanks::storage);
        return false;
    }
    SqlConnection& db = *connection;
    if (!db->prepare(QStringLiteral("SELECT  ID,  SOP_INSTANCE_UID,  REQUESTED_PROC_ID,  SCHEDULED_PROC_STEP_ID,  "
                                    "STUDY_UID,  STATUS FROM  DICOM_MPPS WHERE  SOP_INSTANCE_UID = :sopInstance"))) {
        DAOUtils::abort("Error during selecting MPPS by SOPInstanceUID. Can not prepare query ", db);
        return false;
    }
    db->bindValue(QStringLiteral(":sopInstance"), sopInstanceUid);
    // The timer covers only the execute, not the read of the row.
    QElapsedTimer timer;
    timer.start();
    if (!db->exec()) {
        DAOUtils::abort("MPPSDAO: Error during selecting MPPS by SOPInstanceUID. Can not execute query ", db);
        return false;
    }
    LOG_TRACE(LogRanks::storage, -1) << "Selecting MPPS time: " << timer.elapsed() << " msec";
    // Only the first matching row is read. The result is true whether or not a row exists, so
    // callers tell a miss from a hit by the pointer.
    if (db->next()) {
        const QSqlRecord row = db->record();
        auto found = QSharedPointer<Mpps>::create();
        found->id = row.value(QStringLiteral("ID")).toInt();
        found->requestedProcedureId = row.value(QStringLiteral("REQUESTED_PROC_ID")).toInt();
        const QVariant step = row.value(QStringLiteral("SCHEDULED_PROC_STEP_ID"));
        // A NULL step column maps back to Mpps::noStep, the inverse of the binding in insert.
        found->scheduledProcedureStepId = step.isNull() ? Mpps::noStep : step.toInt();
        found->sopInstanceUid = row.value(QStringLiteral("SOP_INSTANCE_UID")).toString();
        found->studyUid = row.value(QStringLiteral("STUDY_UID")).toString();
        found->status = row.value(QStringLiteral("STATUS")).toString();
        mpps = found;
    }
    return true;
}

bool MppsDAO::updateOpenStatus(int id, const QString& status, bool& updated, QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MPPSDAO: Update status of open MPPS " << id << " to " << status;
    // Cleared first, so every false return, a missing row and a row no longer IN PROGRESS all
    // leave `updated` false.
    updated = false;
    QSqlQuery query;
    // The `STATUS = :open` guard makes the change a compare-and-set: a row already COMPLETED or
    // DISCONTINUED matches nothing, so this statement cannot overwrite a final status.
    if (!WorklistRows::execute(QStringLiteral("UPDATE DICOM_MPPS SET STATUS = :status WHERE ID = :id AND STATUS = "
                                              ":open"),
                               QStringLiteral("update MPPS status"),
                               SqlBindings{{QStringLiteral(":status"), status},
                                           {QStringLiteral(":id"), id},
                                           {QStringLiteral(":open"), QStringLiteral("IN PROGRESS")}},
                               query, connection))
        return false;
    // MySQL connections report matched rows (CLIENT_FOUND_ROWS), so an
    // unchanged IN PROGRESS row counts as well.
    updated = query.numRowsAffected() > 0;
    return true;
}

// With no row of that ID, `accessionNumber` keeps its previous value and the call still returns
// true.
bool MppsDAO::getAccessionNumberByScheduledProceduresWorklistID(int requestedProcedureId, QString& accessionNumber,
                                                                QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "MPPSDAO: Select Study Status by ScheduledProceduresWorklistID "
                                     << requestedProcedureId;
    if (!ensureConnection(connection)) {
        Log::warning(QStringLiteral("MPPSDAO: Error during selecting Study Status by ScheduledProceduresWorklistID. "
                                    "Cannot open connection (no connection)"),
                     LogRanks::storage);
        return false;
    }
    SqlConnection& db = *connection;
    if (!db->prepare(QStringLiteral("SELECT  ACCESSION_NUMBER FROM  DICOM_REQUESTED_PROC WHERE  ID = :id"))) {
        DAOUtils::abort("Error during selecting Study Status by ScheduledProceduresWorklistID. Can not prepare query ",
                        db);
        return false;
    }
    db->bindValue(QStringLiteral(":id"), requestedProcedureId);
    QElapsedTimer timer;
    timer.start();
    if (!db->exec()) {
        DAOUtils::abort("MPPSDAO: Error during selecting Study Status by ScheduledProceduresWorklistID. Cannot execute "
                        "query",
                        db);
        return false;
    }
    LOG_TRACE(LogRanks::storage, -1) << "MPPSDAO: Selecting Study Status by ScheduledProceduresWorklistID time: "
                                     << timer.elapsed() << " msec";
    if (db->next())
        accessionNumber = db->value(0).toString();
    return true;
}

// The delete runs on a locally opened SqlConnection, so it takes no part in a transaction the
// caller holds. Zero matching rows still counts as success.
bool MppsDAO::remove(int scheduledProcedureStepId)
{
    LOG_TRACE(LogRanks::storage, -1) << "DAO: remove MPPS by Scheduled Procedure Step ID " << scheduledProcedureStepId;
    SqlConnection connection;
    if (!connection.isOpen()) {
        DAOUtils::abort("DAO: Error during removing MPPS by Scheduled Procedure Step ID. Cannot open connection",
                        connection);
        return false;
    }
    connection->prepare(QStringLiteral("DELETE FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID = ?;"));
    connection->bindValue(0, scheduledProcedureStepId);
    QElapsedTimer timer;
    timer.start();
    if (!connection->exec()) {
        DAOUtils::abort("DAO: Error during removing MPPS by Scheduled Procedure Step ID. Can not execute query",
                        connection);
        return false;
    }
    LOG_TRACE(LogRanks::storage, -1) << "Removing MPPS time: " << timer.elapsed() << " msec";
    return true;
}

// WorklistRows::execute binds `:id` and runs the delete on the given connection. `query` is passed
// for the executed statement and is not read here.
bool MppsDAO::remove(int scheduledProcedureStepId, QSharedPointer<SqlConnection> connection)
{
    LOG_TRACE(LogRanks::storage, -1) << "DAO: remove MPPS by Scheduled Procedure Step ID " << scheduledProcedureStepId;
    QSqlQuery query;
    return WorklistRows::execute(QStringLiteral("DELETE FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID = :id"),
                                 QStringLiteral("remove MPPS by Scheduled Procedure Step ID"),
                                 SqlBindings{{QStringLiteral(":id"), scheduledProcedureStepId}}, query, connection);
}
