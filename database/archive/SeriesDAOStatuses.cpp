// The maintenance state of series (SERIES_STATUSES): status writes, the
// summaries of the administration API and the bounded maintenance queues.

#include "database/archive/SeriesDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/RowClaims.h"
#include "database/sql/SqlDialect.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServerState.h"

#include <QElapsedTimer>
#include <QSqlError>

namespace {

// The claim bookkeeping for the series queues runs on SERIES_STATUSES keyed by SERIES_ID; every
// Claim-mode search and releaseClaim, releaseClaims and refreshClaims pass this same queue, so
// they all act on the same set of claims.
const RowClaims::Queue seriesQueue{QStringLiteral("SERIES_STATUSES"), QStringLiteral("SERIES_ID")};

// UPLOADED values.
const int kUnknown = 0;
const int kUploaded = 1;
// Any UPLOADED value of kFailed or above counts as failed, except kFailedTransientNetwork. The
// upload queue picks that value up again like kUnknown, and the upload summary counts it as
// kUnknown.
const int kFailed = 2;
// A transient network refusal keeps its attempt count and retry time through
// resetForwardingFailedStatus; only UPLOADED values that are failed for other reasons are cleared
// there.
const int kFailedTransientNetwork = 3;
// COMPRESSED value of a failed compression.
const int kCompressingFailed = 2;
// Rows per collection of the database-update task.
const int kDeprecatedBatch = 250;

using DAOUtils::trace;
using DAOUtils::msec;

// The series of one maintenance queue: only looked at, or claimed for this
// process (rows other live processes hold are skipped).
bool runQueue(SeriesDAO::Queue mode, const QString& condition, const QString& orderBy, SqlBindings bindings,
              int limit, const char* noConnection, const char* failed, const QString& timingLine,
              QVector<int>& seriesIds)
{
    // One timer covers both branches, so the traced time of a claim includes the claim's own
    // statements.
    QElapsedTimer timer;
    timer.start();
    // Claim mode hands the condition, its bindings, the order and the limit to RowClaims, which
    // returns the claimed IDs as qint64. They are narrowed to int to match the series IDs used
    // everywhere else.
    if (mode == SeriesDAO::Queue::Claim) {
        QVector<qint64> claimed;
        if (!RowClaims::claim(seriesQueue, condition, bindings, orderBy, limit, claimed))
            return false;
        for (qint64 id : claimed)
            seriesIds.append(int(id));
        trace(timingLine + msec(timer));
        return true;
    }
    // Look mode opens its own connection and only reads; nothing is claimed, so two processes
    // looking at once can see the same series.
    SqlConnection connection;
    // The limit is bound as a parameter, while the condition and order are spliced into the text.
    // Callers must therefore supply every ":name" their condition uses in `bindings`.
    bindings[QStringLiteral(":limit")] = limit;
    // With an empty `orderBy` no ORDER BY clause is written, so which rows fall within the limit
    // is left to the database.
    const QString sql = QStringLiteral("SELECT SERIES_ID FROM SERIES_STATUSES WHERE %1%2 LIMIT :limit")
                            .arg(condition, orderBy.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + orderBy);
    if (!DAOUtils::runOwn(connection, sql, bindings, noConnection, failed, &timer))
        return false;
    trace(timingLine + msec(timer));
    // IDs are appended, not assigned: the caller's vector is not cleared first, so a reused vector
    // keeps its earlier entries.
    while (connection->next())
        seriesIds.append(connection->value(0).toInt());
    return true;
}

// Runs a two-column GROUP BY query (status, count) on the caller's connection and fills `counts`
// by status. The map is not cleared, and a status already present is overwritten by the row's
// count.
bool summary(const QString& sql, const SqlBindings& bindings, const QString& operation, const QString& kind,
             QMap<int, int>& counts, const QSharedPointer<SqlConnection>& connection)
{
    QSqlQuery query;
    if (!executeSql(sql, operation, bindings, query, connection, -1, LogRanks::storage)) {
        Log::warning(QStringLiteral("SeriesDAO: %1 summary query execution failed").arg(kind), LogRanks::storage, -1);
        return false;
    }
    trace(QStringLiteral("SeriesDAO: %1 summary query executed").arg(kind));
    // The query's active and select state and its last error are traced, so an empty result can be
    // told apart from a query that returned no rows.
    trace(QStringLiteral("SeriesDAO: %1 summary state active=%2 select=%3 error=%4")
              .arg(kind, QString::number(query.isActive() ? 1 : 0), QString::number(query.isSelect() ? 1 : 0),
                   query.lastError().text()));
    while (query.next()) {
        const int status = query.value(0).toInt();
        const int number = query.value(1).toInt();
        trace(QStringLiteral("SeriesDAO: %1 summary row status=%2 count=%3")
                  .arg(kind, QString::number(status), QString::number(number)));
        counts.insert(status, number);
    }
    return true;
}

// "N days ago" by the database clock; ":<parameter>" is bound by the caller.
QString daysAgo(const QString& parameter)
{
    // Both forms go by the database clock, not the process clock. For "store_days", MySQL gets
    // DATE_SUB(SYSDATE(), INTERVAL :store_days DAY); otherwise the bound number is joined with '
    // DAY' and cast to an interval subtracted from NOW().
    if (SqlDialect::isMysql())
        return QStringLiteral("DATE_SUB(SYSDATE(), INTERVAL :%1 DAY)").arg(parameter);
    return QStringLiteral("NOW() - (:%1 || ' DAY')::INTERVAL").arg(parameter);
}

} // namespace

// Clears both flags so the stored instance is uploaded and compressed again with the rest of the
// series. The status row is written only while a flag is non-zero, so a burst of instances into a
// fresh series writes nothing after the first. UPLOAD_ATTEMPTS and UPLOAD_RETRY_AT are left as
// they are.
bool SeriesDAO::resetSeriesStatuses(int seriesId, QSharedPointer<SqlConnection> connection)
{
    trace(QStringLiteral("SeriesDAO: Reset uploaded and compressed flags for series"));
    QElapsedTimer timer;
    timer.start();
    // Runs for every instance stored into an existing series.
    if (!executePreparedSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0, COMPRESSED = 0 WHERE SERIES_ID = "
                                           ":series_id AND (UPLOADED <> 0 OR COMPRESSED <> 0)"),
                            QStringLiteral("reset series flags"), SqlBindings{{":series_id", seriesId}}, connection,
                            -1, LogRanks::storage))
        return false;
    trace(QStringLiteral("SeriesDAO: Reset series flags time: ") + msec(timer));
    return true;
}

// Moves series whose compression failed back to COMPRESSED 0, the value findSeriesForCompression
// selects, so they are tried again on the next collection.
bool SeriesDAO::resetCompressingFailedStatus(QSharedPointer<SqlConnection> connection)
{
    trace(QStringLiteral("SeriesDAO: Reset failed status for compressing series"));
    QSqlQuery query;
    return executeSql(QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = 0 WHERE COMPRESSED = %1")
                          .arg(kCompressingFailed),
                      QStringLiteral("reset series with failed compressing status"), SqlBindings{}, query, connection,
                      -1, LogRanks::storage);
}

// Example: UPLOADED 2 or 4 becomes 0 with attempts and retry time cleared, 3 is left untouched,
// and 0 or 1 do not match. Failed series thus re-enter the upload queue at once, while transient
// network refusals keep waiting for their retry time.
bool SeriesDAO::resetForwardingFailedStatus(QSharedPointer<SqlConnection> connection)
{
    trace(QStringLiteral("SeriesDAO: Reset failed status for forwarding series"));
    QSqlQuery query;
    return executeSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 0, UPLOAD_ATTEMPTS = 0, UPLOAD_RETRY_AT = NULL "
                                     "WHERE UPLOADED >= :failed AND UPLOADED <> :failed_transient_network"),
                      QStringLiteral("reset series with failed forwarding status"),
                      SqlBindings{{":failed", kFailed}, {":failed_transient_network", kFailedTransientNetwork}}, query,
                      connection, -1, LogRanks::storage);
}

// Puts every series back in the upload queue. Rows already at 0 are not written, so their
// UPLOAD_ATTEMPTS and UPLOAD_RETRY_AT stay as they were.
bool SeriesDAO::resetUploadedFlag()
{
    trace(QStringLiteral("SeriesDAO: Reset uploaded flag for series"));
    SqlConnection connection;
    QElapsedTimer timer;
    if (!DAOUtils::runOwn(
            connection, QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = :new_value, UPLOAD_ATTEMPTS = 0, "
                           "UPLOAD_RETRY_AT = NULL WHERE UPLOADED <> :uploaded"),
            SqlBindings{{":new_value", 0}, {":uploaded", 0}},
            "SeriesDAO: Error during reset uploaded flag Series. Cannot open connection",
            "SeriesDAO: Error during reset uploaded flag Series. Can not execute query", &timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Reset uploaded flag for Series time: ") + msec(timer));
    return true;
}

// Puts every series back in the compression queue. Only rows whose COMPRESSED is not already 0 are
// written.
bool SeriesDAO::resetCompressedFlag()
{
    trace(QStringLiteral("SeriesDAO: Reset compressed flag for series"));
    SqlConnection connection;
    QElapsedTimer timer;
    if (!DAOUtils::runOwn(
            connection,
            QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = :new_value WHERE COMPRESSED <> :compressed"),
            SqlBindings{{":new_value", 0}, {":compressed", 0}},
            "SeriesDAO: Error during reset compressed flag Series. Cannot open connection",
            "SeriesDAO: Error during reset compressed flag Series. Can not execute query", &timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Reset compressed flag for Series time: ") + msec(timer));
    return true;
}

// Writes the status unconditionally, even if instances arrived meanwhile; the UnlessChanged
// variant is the one that respects such a reset. Attempts and retry time are not touched.
bool SeriesDAO::updateUploadedStatus(int seriesId, int status)
{
    trace(QStringLiteral("SeriesDAO: Update uploaded status for SeriesID ") + QString::number(seriesId));
    SqlConnection connection;
    // The open check is made here so the log message can name the series. That is why runOwn below
    // gets no "cannot open" message.
    if (!connection.isOpen()) {
        const QByteArray message =
            QStringLiteral("SeriesDAO: Error during updating uploaded flag for Series %1. Cannot open connection")
                .arg(seriesId)
                .toUtf8();
        DAOUtils::abort(message.constData(), connection);
        return false;
    }
    QElapsedTimer timer;
    if (!DAOUtils::runOwn(
            connection, QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = :uploaded WHERE SERIES_ID = :series_id"),
            SqlBindings{{":uploaded", status}, {":series_id", seriesId}}, nullptr,
            "SeriesDAO: Error during updating uploaded flag for Series. Can not execute query", &timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Update Series uploaded status time: ") + msec(timer));
    return true;
}

// Unconditional write of COMPRESSED, without the instance check of
// updateCompressedStatusUnlessChanged.
bool SeriesDAO::updateCompressedStatus(int seriesId, int status)
{
    trace(QStringLiteral("SeriesDAO: Update compressed status for SeriesID ") + QString::number(seriesId));
    SqlConnection connection;
    QElapsedTimer timer;
    if (!DAOUtils::runOwn(
            connection,
            QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = :compressed WHERE SERIES_ID = :series_id"),
            SqlBindings{{":compressed", status}, {":series_id", seriesId}},
            "SeriesDAO: Error during updating compressed flag for Series. Cannot open connection",
            "SeriesDAO: Error during updating compressed flag for Series. Can not execute query", &timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Update Series compressed status time: ") + msec(timer));
    return true;
}

namespace {

// Sets `column` of the series' status row to `status` (and the further
// assignments `more`, whose values are in `moreBindings`) on the condition that
// the series' instances are still those counted in `began`.
bool updateStatusUnlessChanged(const QString& column, int seriesId, int status, const SeriesDAO::Contents& began,
                               bool& written, const QString& more = QString(), const SqlBindings& moreBindings = {})
{
    // `written` is cleared first, so any failure path leaves it false.
    written = false;
    trace(QStringLiteral("SeriesDAO: Update %1 status for SeriesID %2 unless its instances changed")
              .arg(column, QString::number(seriesId)));
    SqlConnection connection;
    QElapsedTimer timer;
    const QByteArray noConnection =
        QStringLiteral("SeriesDAO: Error during updating %1 flag for Series. Cannot open connection").arg(column).toUtf8();
    const QByteArray failed =
        QStringLiteral("SeriesDAO: Error during updating %1 flag for Series. Can not execute query").arg(column).toUtf8();
    // The series ID is bound three times under distinct names, once for each place the statement
    // uses it: the status row, the instance count and the newest instance.
    SqlBindings bindings{{":status", status},
                         {":series_id", seriesId},
                         {":count_series_id", seriesId},
                         {":object_count", began.objectCount},
                         {":last_series_id", seriesId},
                         {":last_object_id", began.lastObjectId}};
    // Extra assignments from the caller (upload attempts and retry time) add their own parameters
    // to the ones the condition needs.
    for (const auto& binding : moreBindings)
        bindings.insert(binding);
    // The check and the write are one UPDATE, so no instance can be counted between them. Example:
    // with `began` = {5, 120}, a new instance 121 makes MAX(ID) 121 and nothing is written.
    // Removing one instance and adding another keeps the count at 5, but still changes the newest
    // ID. An empty series compares as {0, 0}, like readContents.
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("UPDATE SERIES_STATUSES SET %1 = :status%2 WHERE SERIES_ID = :series_id "
                                         "AND (SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SERIES_ID = :count_series_id) "
                                         "= :object_count AND (SELECT COALESCE(MAX(ID), 0) FROM DICOM_OBJECTS "
                                         "WHERE SERIES_ID = :last_series_id) = :last_object_id")
                              .arg(column, more),
                          bindings, noConnection.constData(), failed.constData(), &timer))
        return false;
    // Zero affected rows means the condition failed, or the series' status row is gone; either way
    // the caller's result was not recorded.
    written = connection->numRowsAffected() > 0;
    trace(QStringLiteral("SeriesDAO: Update Series %1 status time: ").arg(column.toLower()) + msec(timer));
    return true;
}

} // namespace

// Takes the snapshot that updateStatusUnlessChanged later compares against; both use COUNT(*) and
// COALESCE(MAX(ID), 0), so an empty series reads as {0, 0} on both sides. Call it before the task
// reads the instances, or instances stored in between would be taken as already done.
bool SeriesDAO::readContents(int seriesId, Contents& contents)
{
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT COUNT(*), COALESCE(MAX(ID), 0) FROM DICOM_OBJECTS "
                                         "WHERE SERIES_ID = :series_id"),
                          SqlBindings{{":series_id", seriesId}},
                          "SeriesDAO: Error during reading the instances of a Series. Cannot open connection",
                          "SeriesDAO: Error during reading the instances of a Series. Can not execute query"))
        return false;
    if (!connection->next())
        return false;
    contents.objectCount = connection->value(0).toLongLong();
    contents.lastObjectId = connection->value(1).toLongLong();
    return true;
}

bool SeriesDAO::updateUploadedStatusUnlessChanged(int seriesId, int status, const Contents& began, bool& written,
                                                  const UploadRetry& retry)
{
    // With a delay, the retry time is now plus the delay by the database clock. Example: 30
    // seconds binds retry_ms = 30000. Without one it becomes NULL, and findSeriesForUpload may
    // take the series on its next collection.
    const QString retryAt = retry.delaySeconds > 0 ? SqlDialect::nowPlusMilliseconds(QStringLiteral("retry_ms"))
                                                   : QStringLiteral("NULL");
    // Attempts are written as given, so the default UploadRetry{0, 0} clears both the count and
    // the wait.
    SqlBindings bindings{{":attempts", retry.attempts}};
    if (retry.delaySeconds > 0)
        bindings[QStringLiteral(":retry_ms")] = qint64(retry.delaySeconds) * 1000;
    return updateStatusUnlessChanged(QStringLiteral("UPLOADED"), seriesId, status, began, written,
                                     QStringLiteral(", UPLOAD_ATTEMPTS = :attempts, UPLOAD_RETRY_AT = ") + retryAt,
                                     bindings);
}

bool SeriesDAO::readUploadAttempts(int seriesId, int& attempts)
{
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT UPLOAD_ATTEMPTS FROM SERIES_STATUSES WHERE SERIES_ID = :series_id"),
                          SqlBindings{{":series_id", seriesId}},
                          "SeriesDAO: Error during reading the upload attempts of a Series. Cannot open connection",
                          "SeriesDAO: Error during reading the upload attempts of a Series. Can not execute query"))
        return false;
    // A series without a status row reads as 0 attempts rather than as a failure.
    attempts = connection->next() ? connection->value(0).toInt() : 0;
    return true;
}

bool SeriesDAO::updateCompressedStatusUnlessChanged(int seriesId, int status, const Contents& began, bool& written)
{
    return updateStatusUnlessChanged(QStringLiteral("COMPRESSED"), seriesId, status, began, written);
}

// findDeprecatedSeries selects VERSION < currentVersion, so writing currentVersion takes the
// series out of that queue.
bool SeriesDAO::updateSeriesVersion(int seriesId, float version)
{
    trace(QStringLiteral("SeriesDAO: Update version for SeriesID ") + QString::number(seriesId));
    SqlConnection connection;
    QElapsedTimer timer;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = :version WHERE SERIES_ID = :series_id"),
                          SqlBindings{{":version", version}, {":series_id", seriesId}},
                          "SeriesDAO: Error during updating version for Series. Cannot open connection",
                          "SeriesDAO: Error during updating version for Series. Can not execute query", &timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Update Series version time: ") + msec(timer));
    return true;
}

bool SeriesDAO::getCountScheduledForUpload(QMap<int, int>& counts, QSharedPointer<SqlConnection> connection)
{
    // Without an upload task the summary reports 0 for kUnknown and kFailed without querying the
    // database.
    if (!ServerState::getInstance()->isServerHasUploadTask()) {
        counts.insert(kUnknown, 0);
        counts.insert(kFailed, 0);
        return true;
    }
    // The CASE checks kFailedTransientNetwork before ">= failed", so those rows count as waiting,
    // not failed. Example: UPLOADED values 0, 3, 3, 2, 4, 1 give {0: 3, 1: 1, 2: 2}.
    return summary(QStringLiteral("SELECT UPLOADED, COUNT(*) AS SUMMARY FROM (SELECT CASE WHEN UPLOADED = "
                                  ":failed_transient_network THEN :unknown WHEN UPLOADED >= :failed THEN :failed ELSE "
                                  "UPLOADED END AS UPLOADED FROM SERIES_STATUSES) GROUPED_STATUSES GROUP BY UPLOADED;"),
                   SqlBindings{{":unknown", kUnknown},
                               {":failed_transient_network", kFailedTransientNetwork},
                               {":failed", kFailed}},
                   QStringLiteral("load count uploaded series count"), QStringLiteral("uploaded"), counts, connection);
}

bool SeriesDAO::getCountScheduledForCompress(QMap<int, int>& counts, QSharedPointer<SqlConnection> connection)
{
    // Same shortcut as for upload; with the task enabled, COMPRESSED values are counted as stored,
    // without folding.
    if (!ServerState::getInstance()->isServerHasCompressionTask()) {
        counts.insert(kUnknown, 0);
        counts.insert(kFailed, 0);
        return true;
    }
    return summary(QStringLiteral("SELECT COMPRESSED, COUNT(*) AS SUMMARY FROM SERIES_STATUSES GROUP BY COMPRESSED;"),
                   SqlBindings{}, QStringLiteral("load count compressed series count"), QStringLiteral("compressed"),
                   counts, connection);
}

bool SeriesDAO::getCountScheduledForRemove(long long& count)
{
    if (!ServerState::getInstance()->isServerHasRemoveTask()) {
        count = 0;
        return true;
    }
    // The removal queue is read in Look mode, which is limited by
    // storeWorkerCollectRemoveTaskCount, so the count never exceeds that setting. Nothing is
    // claimed, so it does not compete with the worker.
    QVector<int> seriesIds;
    if (!findSeriesForRemove(seriesIds))
        return false;
    count = seriesIds.size();
    return true;
}

// The queue holds series still waiting (0) or refused by the network (3) whose retry time is unset
// or reached by the database clock. They are ordered by ID and limited by
// storWorkerCollectUploadTaskCount.
bool SeriesDAO::findSeriesForUpload(QVector<int>& seriesIds, Queue mode)
{
    trace(QStringLiteral("SeriesDAO: Search Series for upload"));
    // A refused series waits in the database for its next attempt.
    return runQueue(mode, QStringLiteral("UPLOADED IN (:unknown, :failed_transient_network) AND (UPLOAD_RETRY_AT IS "
                                         "NULL OR UPLOAD_RETRY_AT <= NOW())"),
                    QStringLiteral("SERIES_ID"),
                    SqlBindings{{":unknown", kUnknown}, {":failed_transient_network", kFailedTransientNetwork}},
                    ArchivingAndStorageSettings::instance()->storWorkerCollectUploadTaskCount(),
                    "SeriesDAO: Error during search Series for upload. Cannot open connection",
                    "SeriesDAO: Error during search Series for upload. Can not execute query",
                    QStringLiteral("SeriesDAO: Searching Series for upload time: "), seriesIds);
}

bool SeriesDAO::removalNeedsUpload(bool forFreeSpace)
{
    // Without the regional archive nothing must be uploaded first. With it, age removal always
    // requires upload, and removal for free space requires it unless removeByStorNotUploaded
    // allows otherwise.
    const bool regional = RegionalPacsSettings::instance()->regionalEnabled();
    return forFreeSpace ? regional && !ArchivingAndStorageSettings::instance()->removeByStorNotUploaded() : regional;
}

bool SeriesDAO::findSeriesForRemove(QVector<int>& seriesIds, Queue mode)
{
    trace(QStringLiteral("SeriesDAO: Search Series for remove"));
    ArchivingAndStorageSettings* settings = ArchivingAndStorageSettings::instance();
    const bool onlyUploaded = removalNeedsUpload(false);
    // store_days is always bound because the age condition is always written.
    SqlBindings bindings{{":store_days", settings->storeDays()}};
    if (onlyUploaded)
        bindings[QStringLiteral(":uploaded")] = kUploaded;
    // With upload required, this reads "UPLOADED = :uploaded AND IMPORT_DATE < <store_days ago>".
    // There is no ORDER BY, so the database picks which due series fill the limit.
    const QString condition = QStringLiteral("%1IMPORT_DATE < %2")
                                  .arg(onlyUploaded ? QStringLiteral("UPLOADED = :uploaded AND ") : QString(),
                                       daysAgo(QStringLiteral("store_days")));
    return runQueue(mode, condition, QString(), bindings, settings->storeWorkerCollectRemoveTaskCount(),
                    "SeriesDAO: Error during search Series for remove. Cannot open connection",
                    "SeriesDAO: Error during search Series for remove. Can not execute query",
                    QStringLiteral("SeriesDAO: Searching Series for remove time: "), seriesIds);
}

bool SeriesDAO::removeIfStillDue(int seriesId, bool requireUploaded, int storeDays, QStringList& paths, bool& removed)
{
    removed = false;
    // Everything below runs in one transaction on this connection, so the check, the path lookup
    // and the delete see and hold the same rows.
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SeriesDAO: Error during removing Series. Cannot open connection")
        || !connection.startTransaction())
        return false;
    QString condition;
    if (requireUploaded)
        condition += QStringLiteral(" AND ss.UPLOADED = :uploaded");
    if (storeDays > 0)
        condition += QStringLiteral(" AND ss.IMPORT_DATE < ") + daysAgo(QStringLiteral("store_days"));
    // The join also requires a status row, and FOR UPDATE locks the matched rows until commit or
    // rollback. That is what keeps an instance from joining the series between the due check and
    // the delete.
    connection->prepare(QStringLiteral("SELECT d_ser.ID FROM DICOM_SERIES d_ser INNER JOIN SERIES_STATUSES ss ON "
                                       "ss.SERIES_ID = d_ser.ID WHERE d_ser.ID = :series_id%1 FOR UPDATE")
                            .arg(condition));
    connection->bindValue(QStringLiteral(":series_id"), seriesId);
    if (requireUploaded)
        connection->bindValue(QStringLiteral(":uploaded"), kUploaded);
    if (storeDays > 0)
        connection->bindValue(QStringLiteral(":store_days"), storeDays);
    if (!DAOUtils::execute(connection, "SeriesDAO: Error during removing Series. Can not check the series")) {
        connection.rollbackTransaction();
        return false;
    }
    // No row means the series is gone or no longer due. That is not a failure: the call returns
    // true with `removed` false.
    if (!connection->next()) {
        connection.rollbackTransaction();
        return true;
    }
    QStringList found;
    // Paths are read on the same connection inside the transaction, so they match the instances
    // deleted below.
    if (!DicomObjectsDAO::getObjectPathsBySeries(seriesId, found, connection)) {
        connection.rollbackTransaction();
        return false;
    }
    connection->prepare(QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :series_id"));
    connection->bindValue(QStringLiteral(":series_id"), seriesId);
    // A failed commit is also rolled back, and `paths` and `removed` are set only after a
    // successful commit. A failure therefore leaves the caller's list untouched.
    if (!DAOUtils::execute(connection, "SeriesDAO: Error during removing Series. Can not execute query")
        || !connection.commitTransaction()) {
        connection.rollbackTransaction();
        return false;
    }
    paths = found;
    removed = true;
    return true;
}

// Example: any series with at least one instance on the device qualifies, with no age condition.
// The oldest imports come first (then ID), up to removeOldSeriesByStorTaskCount, and the upload
// requirement comes from removalNeedsUpload(true).
bool SeriesDAO::findSeriesForRemoveByStorage(int storageDeviceId, QVector<int>& seriesIds, Queue mode)
{
    trace(QStringLiteral("SeriesDAO: Search Series for remove"));
    ArchivingAndStorageSettings* settings = ArchivingAndStorageSettings::instance();
    const bool onlyUploaded = removalNeedsUpload(true);
    SqlBindings bindings{{":storage_device_id", storageDeviceId}};
    if (onlyUploaded)
        bindings[QStringLiteral(":uploaded")] = kUploaded;
    const QString condition =
        QStringLiteral("SERIES_ID IN (SELECT d_obj.SERIES_ID FROM DICOM_OBJECTS d_obj WHERE d_obj.STORAGE_DEVICE_ID = "
                       ":storage_device_id)%1")
            .arg(onlyUploaded ? QStringLiteral(" AND UPLOADED = :uploaded") : QString());
    return runQueue(mode, condition, QStringLiteral("IMPORT_DATE, SERIES_ID"), bindings,
                    settings->removeOldSeriesByStorTaskCount(),
                    "SeriesDAO: Error during search Series for remove. Cannot open connection",
                    "SeriesDAO: Error during search Series for remove. Can not execute query",
                    QStringLiteral("SeriesDAO: Searching Series for remove by storage time: "), seriesIds);
}

bool SeriesDAO::findSeriesForCompression(QVector<int>& seriesIds, Queue mode)
{
    trace(QStringLiteral("SeriesDAO: Search Series for compression"));
    ArchivingAndStorageSettings* settings = ArchivingAndStorageSettings::instance();
    // Compression requires upload whenever the regional archive is on; the free-space exception of
    // removalNeedsUpload does not apply here.
    const bool onlyUploaded = RegionalPacsSettings::instance()->regionalEnabled();
    const int storeDays = settings->storeDays();
    SqlBindings bindings{{":compressed", 0}, {":uncompressed_days", settings->uncompresStoreDays()}};
    if (onlyUploaded)
        bindings[QStringLiteral(":uploaded")] = kUploaded;
    QString age;
    // Example: storeDays 30 and uncompresStoreDays 7 select series imported between 30 and 7 days
    // ago. BETWEEN needs the earlier bound first, so if storeDays does not exceed the uncompressed
    // days the range is empty.
    if (storeDays != 0) {
        // Old enough to compress, not yet old enough to be removed.
        age = QStringLiteral("IMPORT_DATE BETWEEN ") + daysAgo(QStringLiteral("store_days")) + QStringLiteral(" AND ")
              + daysAgo(QStringLiteral("uncompressed_days"));
        bindings[QStringLiteral(":store_days")] = storeDays;
    } else {
        // With storeDays 0 there is no removal age, so any series older than the uncompressed
        // period qualifies.
        age = QStringLiteral("IMPORT_DATE < ") + daysAgo(QStringLiteral("uncompressed_days"));
    }
    const QString condition = QStringLiteral("%1COMPRESSED = :compressed AND %2")
                                  .arg(onlyUploaded ? QStringLiteral("UPLOADED = :uploaded AND ") : QString(), age);
    return runQueue(mode, condition, QString(), bindings, settings->storeWorkerCollectCompresTaskCount(),
                    "SeriesDAO: Error during search Series for compression. Cannot open connection",
                    "SeriesDAO: Error during search Series for compression. Can not execute query",
                    QStringLiteral("SeriesDAO: Searching Series for compression time: "), seriesIds);
}

// Collects series whose data version is below currentVersion, at most kDeprecatedBatch (250) per
// call, in no set order.
bool SeriesDAO::findDeprecatedSeries(QVector<int>& seriesIds, Queue mode)
{
    trace(QStringLiteral("SeriesDAO: Search deprecated Series"));
    return runQueue(mode, QStringLiteral("VERSION < :version"), QString(), SqlBindings{{":version", currentVersion}},
                    kDeprecatedBatch, "SeriesDAO: Error during search deprecated Series. Cannot open connection",
                    "SeriesDAO: Error during search deprecated Series. Can not execute query",
                    QStringLiteral("SeriesDAO: Searching deprecated Series time: "), seriesIds);
}

// Ends this process's claim on one series, so any process may claim it again.
bool SeriesDAO::releaseClaim(int seriesId)
{
    return RowClaims::release(seriesQueue, seriesId);
}

// Drops every claim of this process on the series queue.
bool SeriesDAO::releaseClaims()
{
    return RowClaims::releaseAll(seriesQueue);
}

// Keeps this process's series claims alive, so other processes keep skipping them; it has to be
// called while a claimed series is still being worked on.
bool SeriesDAO::refreshClaims()
{
    return RowClaims::refresh(seriesQueue);
}
