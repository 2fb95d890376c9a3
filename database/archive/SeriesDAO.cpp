/*
 * Stores, reads, updates, deletes and searches the rows of DICOM_SERIES together with their
 * SERIES_STATUSES row and the instances in DICOM_OBJECTS. Inserting writes the series row and then
 * its status row as one unit, either inside the caller's transaction under a savepoint or in a
 * transaction of its own. If the insert fails, the code looks up a series with the same UID. Reads
 * and searches build SQL from shared column lists, grouping clauses and dialect-specific
 * aggregates, then map each result row onto a newly allocated Series that owns a newly allocated
 * Study. The caller owns every Series returned. Each public method opens its own SqlConnection,
 * except insert, which works on the connection it is given.
 */
#include "database/archive/SeriesDAO.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "core/SqlConnection.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/ParametersFindCommandSQLMapper.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/Savepoint.h"
#include "database/sql/SqlDialect.h"

#include <QElapsedTimer>

// Gives the static constexpr member a definition, so it can be odr-used, for example when it is
// bound by reference into SqlBindings in insertRows.
constexpr float SeriesDAO::currentVersion;

namespace {

using DAOUtils::trace;
using DAOUtils::msec;

// The series number is stored as an integer. The text is trimmed and parsed in base 10, and
// anything that does not parse becomes 0: " 12 " gives 12, while "12a" and "" both give 0.
int seriesNumberValue(const QString& text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? number : 0;
}

// Holds the bindings shared by the INSERT in insertRows and the UPDATE in SeriesDAO::update. Both
// statements must use exactly these placeholder names. :study_id and :id are added by each caller.
SqlBindings seriesBindings(const Series& series)
{
    return SqlBindings{{":uid", SqlDialect::nonNull(series.getSeriesInstanceUid())},
                       {":description", SqlDialect::nonNull(series.getSeriesDescription())},
                       {":date", SqlDialect::nonNull(series.getSeriesDate())},
                       {":time", SqlDialect::nonNull(series.getSeriesTime())},
                       {":number", seriesNumberValue(series.getSeriesNumber())},
                       {":modality", SqlDialect::nonNull(series.getModality())},
                       {":pps_start_date", SqlDialect::nonNull(series.getPpsStartDate())},
                       {":pps_start_time", SqlDialect::nonNull(series.getPpsStartTime())},
                       {":sps_id", SqlDialect::nonNull(series.getScheduledProcedureStepId())},
                       {":rp_id", SqlDialect::nonNull(series.getRequestedProcedureId())},
                       {":bodypart", SqlDialect::nonNull(series.getBodyPart())}};
}

// Writes the DICOM_SERIES row and then its SERIES_STATUSES row. It does not manage a transaction
// itself, so the caller must roll back if either step fails.
bool insertRows(Series& series, const QSharedPointer<SqlConnection>& connection)
{
    static const QString seriesSql = QStringLiteral(
        "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_DESCRIPTION, SERIES_DATE, SERIES_TIME, "
        "SERIES_NUMBER, SERIES_MODALITY, PERFORMED_PROCEDURE_STEP_START_DATE, PERFORMED_PROCEDURE_STEP_START_TIME, "
        "SCHEDULED_PROCEDURE_STEP_ID, REQUESTED_PROCEDURE_ID, BODY_PART)VALUES (:study_id, :uid, :description, "
        ":date, :time, :number, :modality,:pps_start_date, :pps_start_time, :sps_id, :rp_id, :bodypart)");
    SqlBindings bindings = seriesBindings(series);
    // A series without a study record is written with study ID -1.
    bindings[QStringLiteral(":study_id")] = series.getStudy() ? series.getStudy()->getDatabaseId() : -1;
    QSqlQuery query;
    if (!executeSql(seriesSql, QStringLiteral("Inserting series"), bindings, query, connection, -1, LogRanks::storage))
        return false;
    // A zero ID means no new row ID was reported, for example because lastInsertId returned an
    // invalid QVariant. That case counts as a failed insert.
    const int id = query.lastInsertId().toInt();
    if (id == 0) {
        Log::error(QStringLiteral("SeriesDAO: Error during inserting Series to table DICOM_SERIES. Can not execute query"),
                   LogRanks::storage, -1);
        return false;
    }
    // The ID is set before the status row is written, so the status insert can use it. If the
    // status insert fails, _insert puts the previous ID back.
    series.setDatabaseId(id);
    trace(QStringLiteral("SeriesDAO::_insert: new SeriesID: ") + QString::number(id));
    return executeSql(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) VALUES (:id, :version)"),
                      QStringLiteral("inserting Series to table SERIES_STATUSES"),
                      SqlBindings{{":id", id}, {":version", SeriesDAO::currentVersion}}, query, connection, -1,
                      LogRanks::storage);
}

// Runs insertRows atomically. Inside an open transaction it uses a savepoint, otherwise it starts
// and commits a transaction of its own. On every failure the series keeps the database ID it had
// on entry. Only a completed insert raises the profiler's new-series count.
bool _insert(Series& series, QSharedPointer<SqlConnection> connection)
{
    trace(QStringLiteral("SeriesDAO: Inserting series"));
    if (!ensureConnection(connection)) {
        Log::error(QStringLiteral("Error during Inserting series. Cannot open connection (no connection)"),
                   LogRanks::storage, -1);
        return false;
    }
    const int previousId = series.getDatabaseId();
    if (connection->inTransaction()) {
        // The caller's transaction: both rows or neither, and the transaction
        // stays usable for the fallback read when the series already exists.
        Savepoint savepoint(connection, QStringLiteral("qv_insert_series"));
        if (!insertRows(series, connection)) {
            // Rolls back only the rows written since the savepoint, for example a series row whose
            // status row then failed. The caller's outer transaction stays open.
            savepoint.rollback();
            series.setDatabaseId(previousId);
            return false;
        }
        savepoint.release();
    } else {
        // If a transaction cannot be started, nothing has been written and the ID is unchanged, so
        // the function returns without a rollback.
        if (!connection->startTransaction())
            return false;
        if (!insertRows(series, connection)) {
            connection->rollbackTransaction();
            series.setDatabaseId(previousId);
            return false;
        }
        // A failed commit leaves no rows to rely on, so the ID set by insertRows is undone here as
        // well.
        if (!connection->commitTransaction()) {
            Log::error(QStringLiteral("Cannot commit insetring series."), LogRanks::storage, -1);
            series.setDatabaseId(previousId);
            return false;
        }
    }
    Profiler::getInstance()->increaseNewSeriesCount();
    return true;
}

} // namespace

// Returns true with *inserted set to true for a new row. It returns true with *inserted false when
// the insert fails but a row with the same UID is found; in that case the series takes that row's
// ID and stored modality. A failed insert is not checked for its cause, so any insert error leads
// into the lookup.
bool SeriesDAO::insert(Series& series, QSharedPointer<SqlConnection> connection, bool* inserted)
{
    if (inserted)
        *inserted = false;
    // An empty UID is refused before any database access, and the lookup below would have nothing
    // to match on.
    if (series.getSeriesInstanceUid().isEmpty()) {
        Log::warning(QStringLiteral("SeriesDAO: Series UID can't be empty"), LogRanks::storage, -1);
        return false;
    }
    if (_insert(series, connection)) {
        if (inserted)
            *inserted = true;
        // Its study's modalities key may change.
        StudyDAO::noteModalitiesKeysRows(2);
        return true;
    }

    Log::debug(QStringLiteral("SeriesDAO: Possible Series already exists. Trying to select seriesID"),
               LogRanks::storage, -1);
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query;
    // These defaults apply when the select fails or finds no row. The series is then left with ID
    // -1 and an empty modality.
    int foundId = -1;
    QString foundModality;
    if (executeSql(QStringLiteral("SELECT ID, SERIES_MODALITY FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"),
                   QStringLiteral("selecting SeriesID"), SqlBindings{{":series_uid", series.getSeriesInstanceUid()}},
                   query, connection, -1, LogRanks::storage)) {
        trace(QStringLiteral("SeriesDAO: Searching SeriesID time: ") + msec(timer));
        if (query.next()) {
            foundId = query.value(0).toInt();
            foundModality = query.value(1).toString();
        }
    }
    // Both values are overwritten even when nothing is found. A caller reading the modality after
    // an existing series is found gets the stored value, not the value it passed in.
    series.setDatabaseId(foundId);
    series.setModality(foundModality);
    // Only a positive ID counts as found. The -1 default and a stored 0 both end in the error
    // below.
    if (foundId > 0) {
        Log::debug(QStringLiteral("SeriesDAO: Series found. ID = ") + QString::number(foundId), LogRanks::storage, -1);
        return true;
    }
    Log::error(QStringLiteral("SeriesDAO: Series is not exists and can not be inserted"), LogRanks::storage, -1);
    return false;
}

namespace {

// Sums NUMBER_OF_FRAMES over the grouped instances. On Postgres the column is cast to INT before
// summing, while the MariaDB form sums it as it is.
QString framesAggregate(bool postgres)
{
    return postgres ? QStringLiteral("SUM(CAST(d_ob.NUMBER_OF_FRAMES AS INT)) as NUMBER_OF_FRAMES")
                    : QStringLiteral("SUM(d_ob.NUMBER_OF_FRAMES) AS NUMBER_OF_FRAMES");
}

// Joins the distinct values of a DICOM_OBJECTS column with commas under the given alias. For
// example, the MariaDB form for SOP_CLASS_UID is "GROUP_CONCAT(DISTINCT d_ob.SOP_CLASS_UID ORDER
// BY d_ob.SOP_CLASS_UID ASC SEPARATOR ',') SOP_CLASS_UIDS". Only that form sorts the values; the
// Postgres STRING_AGG form has no ORDER BY.
QString uidsAggregate(bool postgres, const QString& column, const QString& alias)
{
    if (postgres)
        return QStringLiteral("STRING_AGG(DISTINCT(d_ob.%1), E',') %2").arg(column, alias);
    return QStringLiteral("GROUP_CONCAT(DISTINCT d_ob.%1 ORDER BY d_ob.%1 ASC SEPARATOR ',') %2").arg(column, alias);
}

// Produces the aggregate column list of a grouped select. With withFrames it is "frames, SOP class
// UIDs, transfer syntax UIDs", otherwise just the two UID lists. The aliases are the names
// readSeriesColumns and readRowWithStatus look up.
QString aggregates(bool postgres, bool withFrames)
{
    QString text;
    if (withFrames)
        text = framesAggregate(postgres) + QStringLiteral(", ");
    return text + uidsAggregate(postgres, QStringLiteral("SOP_CLASS_UID"), QStringLiteral("SOP_CLASS_UIDS"))
           + QStringLiteral(", ")
           + uidsAggregate(postgres, QStringLiteral("TRANSFER_SYNTAX_UID"), QStringLiteral("TRANSFER_SYNTAX_UIDS"));
}

// A series's own columns, besides its ID, study and UID, under the aliases
// readSeriesColumns reads, and the grouping of a select that aggregates
// them with its instances.
const char* const kSeriesColumns =
    "d_ser.SERIES_DESCRIPTION AS DESCRIPTION, d_ser.SERIES_DATE AS SERIES_DATE, "
    "d_ser.SERIES_TIME AS SERIES_TIME, d_ser.SERIES_NUMBER AS SERIES_NUMBER, d_ser.SERIES_MODALITY AS MODALITY, "
    "d_ser.PERFORMED_PROCEDURE_STEP_START_DATE AS PPS_START_DATE, "
    "d_ser.PERFORMED_PROCEDURE_STEP_START_TIME AS PPS_START_TIME, d_ser.SCHEDULED_PROCEDURE_STEP_ID AS SPS_ID, "
    "d_ser.REQUESTED_PROCEDURE_ID AS RP_ID, d_ser.BODY_PART AS BODY_PART";
// Names every d_ser column that appears ungrouped in the grouped selects. get() and the Find
// search append ", ss.UPLOADED, ss.COMPRESSED" directly after it, so the text must end with a
// column name and no trailing comma.
const char* const kSeriesGroupBy =
    "GROUP BY d_ser.ID, d_ser.STUDY_ID, d_ser.SERIES_UID, d_ser.SERIES_DESCRIPTION, d_ser.SERIES_DATE, "
    "d_ser.SERIES_TIME, d_ser.SERIES_NUMBER, d_ser.SERIES_MODALITY, d_ser.PERFORMED_PROCEDURE_STEP_START_DATE, "
    "d_ser.PERFORMED_PROCEDURE_STEP_START_TIME, d_ser.SCHEDULED_PROCEDURE_STEP_ID, d_ser.REQUESTED_PROCEDURE_ID, "
    "d_ser.BODY_PART";

// Fills a series from one row. uidAlias is "SERIES_UID" for single-series selects and "UID" for
// searches. The other aliases come from kSeriesColumns, and the study ID is left to the caller.
void readSeriesColumns(const QSqlQuery& q, const ColumnIndex& col, Series& series, const char* uidAlias)
{
    series.setDatabaseId(col.toInt(q, "ID"));
    series.setSeriesInstanceUid(col.toString(q, uidAlias));
    series.setSeriesDescription(col.toString(q, "DESCRIPTION"));
    series.setSeriesDate(col.toString(q, "SERIES_DATE"));
    series.setSeriesTime(col.toString(q, "SERIES_TIME"));
    // The number goes through an integer on the way back, so stored text such as " 07", saved as 7
    // by seriesNumberValue, reads back as "7".
    series.setSeriesNumber(QString::number(col.toInt(q, "SERIES_NUMBER")));
    series.setModality(col.toString(q, "MODALITY"));
    series.setPpsStartDate(col.toString(q, "PPS_START_DATE"));
    series.setPpsStartTime(col.toString(q, "PPS_START_TIME"));
    series.setScheduledProcedureStepId(col.toString(q, "SPS_ID"));
    series.setRequestedProcedureId(col.toString(q, "RP_ID"));
    series.setBodyPart(col.toString(q, "BODY_PART"));
    // Selects without the instance aggregates leave these lists empty.
    if (col["SOP_CLASS_UIDS"] >= 0)
        series.setSopClassUids(col.toString(q, "SOP_CLASS_UIDS").split(QLatin1Char(',')));
    if (col["TRANSFER_SYNTAX_UIDS"] >= 0)
        series.setTransferSyntaxUids(col.toString(q, "TRANSFER_SYNTAX_UIDS").split(QLatin1Char(',')));
}

// Runs a select of one series by its UID (:series_uid) and reads its row with
// the study's ID and the status columns; the counts stay 0 when the select
// has no aggregates.
bool selectOneSeries(SqlConnection& connection, const QString& sql, const QString& seriesUid, Series*& series,
                     const char* timeLabel)
{
    QElapsedTimer timer;
    const SqlBindings bindings{{QStringLiteral(":series_uid"), seriesUid}};
    // A null result means the statement failed. The helper is given the error text to report in
    // that case.
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        connection, sql, bindings, nullptr,
        "SeriesDAO: Error during selecting Series. Can not execute query", &timer);
    if (!query)
        return false;
    trace(QLatin1String(timeLabel) + msec(timer));
    // Only the first row is read. If no row matches, series is left as the caller passed it and
    // true is still returned, so callers should pass a null pointer and test it afterwards.
    if (query->next())
        series = SeriesDAO::readRowWithStatus(*query, ColumnIndex(*query));
    return true;
}

} // namespace

// Allocates a Study that carries only the database ID and hands it to the new Series, which owns
// it. The caller owns the returned Series. Columns that a select does not have, such as
// IMAGES_COUNT in getWithStatus, come back as 0.
Series* SeriesDAO::readRowWithStatus(const QSqlQuery& q, const ColumnIndex& col)
{
    auto* study = new Study;
    study->setDatabaseId(col.toInt(q, "STUDY_ID"));
    auto* found = new Series;
    found->setStudy(study);
    readSeriesColumns(q, col, *found, "SERIES_UID");
    found->setInstanceCount(col.toInt(q, "IMAGES_COUNT"));
    found->setUploadStatus(static_cast<quint8>(col.toInt(q, "STAT_UPL")));
    found->setCompressionStatus(static_cast<quint8>(col.toInt(q, "STAT_COMP")));
    found->setFrameCount(col.toInt(q, "NUMBER_OF_FRAMES"));
    return found;
}

// The inner joins make a series without any instance, or without a status row, come back as not
// found. COUNT(*) counts its instances. Because the text depends on the SQL dialect, it is built
// on every call.
bool SeriesDAO::get(const QString& seriesUid, Series*& series)
{
    trace(QStringLiteral("SeriesDAO: Selecting Series for seriesUID ") + seriesUid);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SeriesDAO: Error during selecting Series. Cannot open connection"))
        return false;
    const bool postgres = SqlDialect::isPostgres();
    // With %3 expanded, the statement ends in "WHERE d_ser.SERIES_UID = :series_uid GROUP BY
    // d_ser.ID, …, d_ser.BODY_PART, ss.UPLOADED, ss.COMPRESSED", so the status columns are grouped
    // too.
    const QString sql =
        QStringLiteral("SELECT d_ser.ID as ID, d_ser.STUDY_ID AS STUDY_ID, d_ser.SERIES_UID AS SERIES_UID, %1, "
                       "COUNT(*) AS IMAGES_COUNT, ss.UPLOADED as STAT_UPL, ss.COMPRESSED as STAT_COMP, %2 "
                       "FROM DICOM_SERIES d_ser INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID "
                       "INNER JOIN SERIES_STATUSES ss ON ss.SERIES_ID = d_ser.ID WHERE d_ser.SERIES_UID = :series_uid "
                       "%3, ss.UPLOADED, ss.COMPRESSED")
            .arg(QLatin1String(kSeriesColumns), aggregates(postgres, true), QLatin1String(kSeriesGroupBy));
    return selectOneSeries(connection, sql, seriesUid, series, "SeriesDAO: Selecting Series time: ");
}

// Fills the same record as get() except the instance count, frame count and UID lists, which stay
// at their empty defaults. The statement has no dialect-specific part, so it is built once and
// kept in a function-local static.
bool SeriesDAO::getWithStatus(const QString& seriesUid, Series*& series)
{
    trace(QStringLiteral("SeriesDAO: Selecting Series with status for seriesUID ") + seriesUid);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SeriesDAO: Error during selecting Series. Cannot open connection"))
        return false;
    // The same rows as get() finds (a series with at least one instance and
    // a status row), but a single index probe into DICOM_OBJECTS instead of
    // reading every instance of the series: this runs for each stored
    // instance, and a long series would otherwise slow down as it grows.
    static const QString sql =
        QStringLiteral("SELECT d_ser.ID as ID, d_ser.STUDY_ID AS STUDY_ID, d_ser.SERIES_UID AS SERIES_UID, %1, "
                       "ss.UPLOADED as STAT_UPL, ss.COMPRESSED as STAT_COMP "
                       "FROM DICOM_SERIES d_ser INNER JOIN SERIES_STATUSES ss ON ss.SERIES_ID = d_ser.ID "
                       "WHERE d_ser.SERIES_UID = :series_uid "
                       "AND EXISTS (SELECT 1 FROM DICOM_OBJECTS d_ob WHERE d_ob.SERIES_ID = d_ser.ID)")
            .arg(QLatin1String(kSeriesColumns));
    return selectOneSeries(connection, sql, seriesUid, series, "SeriesDAO: Selecting Series with status time: ");
}

// Rewrites every stored series column, including the UID, in the row selected by the database ID.
// The study reference and the status row are not touched. The number of affected rows is not
// checked, so an ID of -1 or an ID that matches no row is not reported as an error here.
bool SeriesDAO::update(Series& series)
{
    trace(QStringLiteral("SeriesDAO: Updating series"));
    if (series.getSeriesInstanceUid().isEmpty()) {
        Log::warning(QStringLiteral("SeriesDAO: Series UID can't be empty"), LogRanks::storage, -1);
        return false;
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SeriesDAO: Error during updating Series. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral(
        "UPDATE DICOM_SERIES SET   SERIES_UID = :uid,   SERIES_DESCRIPTION = :description,   SERIES_DATE = :date,   "
        "SERIES_TIME = :time,   SERIES_NUMBER = :number,   SERIES_MODALITY = :modality,   "
        "PERFORMED_PROCEDURE_STEP_START_DATE = :pps_start_date,   "
        "PERFORMED_PROCEDURE_STEP_START_TIME = :pps_start_time,   SCHEDULED_PROCEDURE_STEP_ID = :sps_id,   "
        "REQUESTED_PROCEDURE_ID = :rp_id,   BODY_PART = :bodypart WHERE ID = :id"));
    // Uses the same bindings as the insert, so the two statements stay in step when a column is
    // added.
    for (const auto& binding : seriesBindings(series))
        connection->bindValue(binding.first, binding.second);
    connection->bindValue(QStringLiteral(":id"), series.getDatabaseId());
    if (!DAOUtils::execute(connection, "SeriesDAO: Error during updating Series. Can not execute query"))
        return false;
    return true;
}

namespace {

// One statement with one bound value on a connection of its own.
bool runSingle(SqlConnection& connection, const QString& sql, const QString& name, const QVariant& value,
               const char* noConnection, const char* failed, QElapsedTimer& timer)
{
    // The connection must be open before prepare; if it is not, the noConnection text is reported
    // and nothing runs.
    if (!DAOUtils::checkOpen(connection, noConnection))
        return false;
    connection->prepare(sql);
    connection->bindValue(name, value);
    // The timer starts after prepare and bind, so the traced times measure only the execution.
    timer.start();
    if (!connection->exec()) {
        DAOUtils::abort(failed, connection);
        return false;
    }
    return true;
}

} // namespace

// Deletes by UID. Success means the statement ran, even when no row matched.
bool SeriesDAO::remove(const QString& seriesUid)
{
    trace(QStringLiteral("SeriesDAO: Removing Series for SeriesUID ") + seriesUid);
    SqlConnection connection;
    QElapsedTimer timer;
    if (!runSingle(connection, QStringLiteral("DELETE FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"),
                   QStringLiteral(":series_uid"), seriesUid,
                   "SeriesDAO: Error during removing Series. Cannot open connection",
                   "SeriesDAO: Error during removing Series. Can not execute query", timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Removing Series time: ") + msec(timer));
    return true;
}

// Deletes by database ID. As with the UID form, a missing row is not an error.
bool SeriesDAO::remove(int seriesId)
{
    trace(QStringLiteral("SeriesDAO: Removing Series for SeriesID ") + QString::number(seriesId));
    SqlConnection connection;
    QElapsedTimer timer;
    if (!runSingle(connection, QStringLiteral("DELETE FROM DICOM_SERIES WHERE ID = :series_id"),
                   QStringLiteral(":series_id"), seriesId,
                   "SeriesDAO: Error during removing Series. Cannot open connection",
                   "SeriesDAO: Error during removing Series. Can not execute query", timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Removing Series time ") + QString::number(timer.elapsed()));
    return true;
}

// COUNT(*) always yields one row, so a study with no series sets count to 0. count is left
// unchanged only when the statement fails.
bool SeriesDAO::getSeriesCount(int studyId, int& count)
{
    trace(QStringLiteral("SeriesDAO: Selecting count of Series for StudyID ") + QString::number(studyId));
    SqlConnection connection;
    QElapsedTimer timer;
    if (!runSingle(connection,
                   QStringLiteral("SELECT COUNT(*) AS SERIES_COUNT FROM DICOM_SERIES WHERE STUDY_ID = :study_id"),
                   QStringLiteral(":study_id"), studyId,
                   "SeriesDAO: Error during selecting count of Series. Cannot open connection",
                   "SeriesDAO: Error during selecting count of Series. Can not execute statement", timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Selecting count of Series query time: ") + msec(timer));
    if (connection->next())
        count = connection->value(0).toInt();
    return true;
}

bool SeriesDAO::getSeriesParentId(int seriesId, int& studyId)
{
    SqlConnection connection;
    QElapsedTimer timer;
    if (!runSingle(connection, QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE ID = :series_id"),
                   QStringLiteral(":series_id"), seriesId,
                   "SeriesDAO: Error during selecting Series parent. Cannot open connection",
                   "SeriesDAO: Error during selecting Series parent. Can not execute statement", timer))
        return false;
    // Reset before reading, so an unknown series ID reports study ID -1 alongside a true result.
    studyId = -1;
    if (connection->next())
        studyId = connection->value(0).toInt();
    return true;
}

// Unlike getSeriesParentId, id is not reset. When no row matches, id keeps the caller's value, so
// the caller should preset it, for example to -1.
bool SeriesDAO::getId(const QString& seriesUid, int& id)
{
    trace(QStringLiteral("SeriesDAO: find Series ID with UID ") + seriesUid);
    SqlConnection connection;
    QElapsedTimer timer;
    if (!runSingle(connection, QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = :uid"),
                   QStringLiteral(":uid"), seriesUid, "SeriesDAO: Error during checking Series. Cannot open connection",
                   "SeriesDAO: Error during checking Series. Can not execute query", timer))
        return false;
    trace(QStringLiteral("SeriesDAO: Checking series time: ") + msec(timer));
    if (connection->next())
        id = connection->value(0).toInt();
    return true;
}

// ---------------------------------------------------------------- searches

namespace {

// Find backs find() and reads status, frames and the study UID. Qido and QidoFull back the paged
// searches; QidoFull also reads the study and patient columns.
enum class SeriesSearch { Find, Qido, QidoFull };

// The study columns of a full series answer.
const char* const kFullStudyColumns =
    "stud.ID AS STUDY_ID, stud.PATIENT_ID AS PATIENT_ID, stud.PID AS PID, "
    "stud.PATIENT_NAME AS PATIENT_NAME, stud.PATIENT_SEX AS PATIENT_SEX, "
    "stud.PATIENT_DOB AS PATIENT_DOB, stud.STUDY_UID AS STUDY_UID, "
    "stud.STUDY_ACCESSION_NUMBER AS ACCESSION_NUMBER, stud.STUDY_DATE AS STUDY_DATE, "
    "stud.STUDY_TIME AS STUDY_TIME, stud.STUDY_DESCRIPTION AS STUDY_DESCRIPTION, "
    "stud.PHYSICIAN_NAME AS PHYSICIAN_NAME, stud.STUDY_ID AS DCM_STUDY_ID, "
    "stud.INSTITUTION_NAME AS INSTITUTION_NAME";

// Assembles the grouped join for one search kind. condition is spliced in before the grouping. For
// Find it is a WHERE clause; for the Postgres page kinds it is an INNER JOIN of the page followed
// by an optional instance WHERE. Find alone joins SERIES_STATUSES, so only Find drops series that
// have no status row. MIN(stud.STUDY_UID) returns the single study UID that each series group
// joins to, without grouping on it.
QString searchStatement(SeriesSearch kind, bool postgres, const QString& condition)
{
    const QString columns = QLatin1String(kSeriesColumns);
    switch (kind) {
    case SeriesSearch::Find:
        return QStringLiteral("SELECT d_ser.ID AS ID, d_ser.STUDY_ID AS STUDY_ID, d_ser.SERIES_UID AS UID, %1, "
                              "COUNT(*) AS OBJECTS_COUNT, ss.UPLOADED as STAT_UPL, ss.COMPRESSED as STAT_COMP, "
                              "MIN(stud.STUDY_UID) AS STUDY_UID, %2 "
                              "FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES stud ON stud.id = d_ser.study_id "
                              "INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID "
                              "INNER JOIN SERIES_STATUSES ss ON ss.SERIES_ID = d_ser.ID %3 %4, ss.UPLOADED, "
                              "ss.COMPRESSED")
            .arg(columns, aggregates(postgres, true), condition, QLatin1String(kSeriesGroupBy));
    case SeriesSearch::Qido:
        return QStringLiteral("SELECT d_ser.ID AS ID, d_ser.STUDY_ID AS STUDY_ID, d_ser.SERIES_UID AS UID, %1, "
                              "COUNT(*) AS OBJECTS_COUNT, %2 "
                              "FROM  DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES d_stud ON d_stud.id = d_ser.study_id "
                              "INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID %3 %4 "
                              "ORDER BY d_ser.ID")
            .arg(columns, aggregates(postgres, false), condition, QLatin1String(kSeriesGroupBy));
    case SeriesSearch::QidoFull:
        return QStringLiteral("SELECT %1, d_ser.ID AS ID, d_ser.SERIES_UID AS UID, %2, COUNT(*) AS OBJECTS_COUNT, %3 "
                              "FROM DICOM_SERIES d_ser INNER JOIN DICOM_STUDIES stud ON stud.id = d_ser.study_id "
                              "INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = d_ser.ID %4 "
                              "GROUP BY  d_ser.ID,  stud.id ORDER BY d_ser.ID")
            .arg(QLatin1String(kFullStudyColumns), columns, aggregates(postgres, false), condition);
    }
    // Reached only by a value outside the enum, and yields an empty statement.
    return QString();
}

// A page of series on MariaDB (Qido or QidoFull): `page` the select of the
// page's series IDs, `instanceCondition` a condition on d_ob (beginning
// with WHERE, or empty). The same rows as the grouped join of
// searchStatement: the page holds only series with an instance that the
// instance keys match.
//
// The page's instances are grouped by their series alone, and the series
// and study rows are joined to those 50 groups after. Joining them first
// and grouping on every column wrote each instance with all the study and
// series columns into a temporary table (8 instead of 2 ms a page); three
// subqueries a series (its count and its two UID lists) ran 150 small
// statements a page, half the throughput with six pages at once. The
// aggregate comes first in the join by order: joined after the series,
// MariaDB split it into a lateral one evaluated for every study row (4 s
// for the page 70,000 series in).
QString mysqlPageStatement(SeriesSearch kind, const QString& page, const QString& instanceCondition)
{
    // QidoFull needs the full study columns. Qido needs only the series's study reference, kept
    // under the alias STUDY_ID that search reads for every kind.
    const QString study = kind == SeriesSearch::QidoFull ? QLatin1String(kFullStudyColumns) + QStringLiteral(", ")
                                                         : QStringLiteral("d_ser.STUDY_ID AS STUDY_ID, ");
    // The result has the shape SELECT study and series columns, agg columns FROM (SELECT
    // SERIES_ID, count, UID lists FROM (page) page JOIN DICOM_OBJECTS … GROUP BY SERIES_ID) agg
    // STRAIGHT_JOIN DICOM_SERIES STRAIGHT_JOIN DICOM_STUDIES ORDER BY d_ser.ID. STRAIGHT_JOIN
    // keeps that join order.
    return QStringLiteral("SELECT ") + study + QStringLiteral("d_ser.ID AS ID, d_ser.SERIES_UID AS UID, ")
           + QLatin1String(kSeriesColumns)
           + QStringLiteral(", agg.OBJECTS_COUNT AS OBJECTS_COUNT, agg.SOP_CLASS_UIDS AS SOP_CLASS_UIDS, "
                            "agg.TRANSFER_SYNTAX_UIDS AS TRANSFER_SYNTAX_UIDS "
                            "FROM (SELECT d_ob.SERIES_ID AS ID, COUNT(*) AS OBJECTS_COUNT, ")
           + aggregates(false, false) + QStringLiteral(" FROM (") + page
           + QStringLiteral(") page INNER JOIN DICOM_OBJECTS d_ob ON d_ob.SERIES_ID = page.ID") + instanceCondition
           + QStringLiteral(" GROUP BY d_ob.SERIES_ID) agg STRAIGHT_JOIN DICOM_SERIES d_ser ON d_ser.ID = agg.ID "
                            "STRAIGHT_JOIN DICOM_STUDIES stud ON stud.ID = d_ser.STUDY_ID ORDER BY d_ser.ID");
}

// Binds every value by position, in the order its placeholder appears in the final text. Rows are
// appended to seriesList, and entries already in it are kept. Each new Series owns a new Study,
// and both belong to the caller. If the query fails, nothing is appended.
bool search(SeriesSearch kind, const DicomValuesHolder& keys, QVector<Series*>& seriesList, bool fuzzy,
            unsigned int limit, unsigned int offset)
{
    trace(QStringLiteral("SeriesDAO: Search Series with parameters"));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SeriesDAO: Error during selecting Series. Cannot open connection"))
        return false;
    QList<QString> values;
    const bool postgres = SqlDialect::isPostgres();
    int position = 0;
    const auto bind = [&connection, &position](const QList<QString>& list) {
        for (const QString& value : list)
            connection->bindValue(position++, value);
    };
    // Find has no paging: the limit and offset it receives (always 0 from find()) are never bound.
    if (kind == SeriesSearch::Find) {
        // Each condition names its table: several joined tables share column
        // names (STUDY_ID is the DICOM Study ID of a study and the study
        // reference of a series).
        const QString condition = SQLStatements::getFindWadoCondition(
            keys, values, fuzzy, QStringLiteral("stud"), QStringLiteral("d_ser"), QStringLiteral("d_ob"));
        connection->prepare(searchStatement(kind, postgres, condition));
        bind(values);
    } else {
        // The page's series are chosen first, in the order of their key; only
        // their instances are aggregated. Instance keys still restrict what
        // is counted, as they choose which series match.
        const QString page = SQLStatements::getSeriesPage(keys, values, fuzzy);
        QList<QString> instanceValues;
        const QString instanceCondition = ParametersFindCommandSQLMapper(keys, ImageEntity)
                                              .keysToSQLConditions(instanceValues, true, QStringLiteral("d_ob"), fuzzy);
        // On Postgres the page becomes an inner join inside searchStatement, with the instance
        // condition after it. On MariaDB, mysqlPageStatement wraps the page in the instance
        // aggregate. Either way the page's placeholders come first.
        connection->prepare(postgres ? searchStatement(kind, postgres,
                                                       QStringLiteral(" INNER JOIN (") + page
                                                           + QStringLiteral(") page ON page.ID = d_ser.ID")
                                                           + instanceCondition)
                                     : mysqlPageStatement(kind, page, instanceCondition));
        // The page comes ahead of the instance condition in either text.
        bind(values);
        // These two follow the page's key values, so the page text from getSeriesPage must place
        // its limit and offset placeholders after its key placeholders and before any instance-key
        // placeholder.
        connection->bindValue(position++, limit);
        connection->bindValue(position++, offset);
        bind(instanceValues);
    }
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "SeriesDAO: Error during selecting Series. Can not execute query"))
        return false;
    trace(QStringLiteral("SeriesDAO: Searching Series time: ") + msec(timer));
    // q refers to the connection's own query. The ColumnIndex is built once and serves every row.
    const QSqlQuery& q = *connection.operator->();
    const ColumnIndex col(q);
    while (connection->next()) {
        auto* study = new Study;
        auto* series = new Series;
        series->setStudy(study);
        readSeriesColumns(q, col, *series, "UID");
        series->setInstanceCount(col.toInt(q, "OBJECTS_COUNT"));
        // Every kind selects STUDY_ID: Find and Qido take it from d_ser.STUDY_ID, QidoFull from
        // stud.ID. The Study therefore always gets its database ID.
        study->setDatabaseId(col.toInt(q, "STUDY_ID"));
        // Qido reads nothing more than the study ID, so its Study has only that field set.
        if (kind == SeriesSearch::Find) {
            series->setUploadStatus(static_cast<quint8>(col.toInt(q, "STAT_UPL")));
            series->setCompressionStatus(static_cast<quint8>(col.toInt(q, "STAT_COMP")));
            series->setFrameCount(col.toInt(q, "NUMBER_OF_FRAMES"));
            // A series answer names its study even when no study key was asked.
            study->setStudyInstanceUid(col.toString(q, "STUDY_UID"));
        } else if (kind == SeriesSearch::QidoFull) {
            study->setPatientKey(col.toInt(q, "PATIENT_ID"));
            study->setPatientId(col.toString(q, "PID"));
            study->setPatientName(col.toString(q, "PATIENT_NAME"));
            study->setPatientSex(col.toString(q, "PATIENT_SEX"));
            study->setPatientBirthDate(col.toString(q, "PATIENT_DOB"));
            study->setStudyInstanceUid(col.toString(q, "STUDY_UID"));
            study->setAccessionNumber(col.toString(q, "ACCESSION_NUMBER"));
            study->setStudyDate(col.toString(q, "STUDY_DATE"));
            study->setStudyTime(col.toString(q, "STUDY_TIME"));
            study->setStudyDescription(col.toString(q, "STUDY_DESCRIPTION"));
            study->setPhysicianName(col.toString(q, "PHYSICIAN_NAME"));
            study->setStudyId(col.toString(q, "DCM_STUDY_ID"));
            study->setInstitutionName(col.toString(q, "INSTITUTION_NAME"));
        }
        seriesList.append(series);
    }
    trace(QStringLiteral("SeriesDAO: Series were found. Count: ") + QString::number(seriesList.size()));
    return true;
}

} // namespace

// Exact matching with no page. The limit and offset of 0 are not used on this path.
bool SeriesDAO::find(const DicomValuesHolder& keys, QVector<Series*>& seriesList)
{
    return search(SeriesSearch::Find, keys, seriesList, false, 0, 0);
}

// Returns one page in series ID order. limit and offset select the page of matching series, and
// fuzzyMatching is passed to the key conditions.
bool SeriesDAO::findByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& seriesList, bool fuzzyMatching,
                                    unsigned int limit, unsigned int offset)
{
    return search(SeriesSearch::Qido, keys, seriesList, fuzzyMatching, limit, offset);
}

// Same page as findByVariousParams, but each Series's Study also receives the patient and study
// columns.
bool SeriesDAO::findFullEntityByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& seriesList,
                                              bool fuzzyMatching, unsigned int limit, unsigned int offset)
{
    return search(SeriesSearch::QidoFull, keys, seriesList, fuzzyMatching, limit, offset);
}
