/*
 * Schema and content queries that each open a pooled handle when given a null one and return false
 * after logging any failure. isExists probes a table with an unprepared one-row SELECT, getVersion
 * reads VERSION.CURRENT_VALUE, and getStatistic counts the rows of six tables in a single
 * statement. Each failure is noted on the connection before the query is cleared, so the pool
 * learns of it.
 */
#include "core/TablesDAO.h"

#include "core/Log.h"

#include <QSqlError>
#include <QVariant>

namespace {
// %1 receives the table name through QString::arg; the name is not bound as a parameter.
const QString probeSql = QStringLiteral("SELECT * FROM %1 LIMIT 1");
const QString versionSql = QStringLiteral("SELECT CURRENT_VALUE FROM VERSION;");
// Six scalar subqueries yield one row, whose columns are read back by their aliases.
const QString statisticsSql = QStringLiteral(
    "SELECT(SELECT COUNT(*) FROM DICOM_STUDIES) AS STUDIES_COUNT,(SELECT COUNT(*) FROM DICOM_SERIES) AS SERIES_COUNT,"
    "(SELECT COUNT(*) FROM DICOM_OBJECTS) AS OBJECTS_COUNT,(SELECT COUNT(*) FROM DICOM_REQUESTED_PROC) AS RP_COUNT,"
    "(SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP) AS SPS_COUNT,(SELECT COUNT(*) FROM DICOM_MPPS) AS MPPS_COUNT;");

} // namespace

bool TablesDAO::isExists(const QString& table, QSharedPointer<SqlConnection> connection)
{
    if (!ensureConnection(connection)) {
        Log::error(QStringLiteral("TablesDAO: Cannot open connection (no connection)"), LogRanks::storage);
        return false;
    }
    // Callers pass fixed table names only. The probe has no parameters and is
    // run directly: both servers would otherwise reject a missing table while
    // preparing, and a missing table is an execution failure here.
    QSqlQuery query = connection->query();
    // Any execution failure, not only a missing table, makes the table count as absent.
    if (query.exec(probeSql.arg(table)))
        return true;
    connection->noteError(query.lastError());
    Log::warning(QStringLiteral("TablesDAO: Error during checking schema tables. Can not execute query (")
                     + query.lastError().text() + QStringLiteral(")"),
                 LogRanks::storage);
    // The failed query's resources are released before returning.
    query.clear();
    return false;
}

bool TablesDAO::getVersion(QString& version, QSharedPointer<SqlConnection> connection)
{
    Log::trace(QStringLiteral("DAOUtils: Selecting version"), LogRanks::storage);
    if (!ensureConnection(connection)) {
        Log::error(QStringLiteral("TablesDAO: Cannot open connection (no connection)"), LogRanks::storage);
        return false;
    }
    QSqlQuery query = connection->query();
    if (!query.prepare(versionSql)) {
        connection->noteError(query.lastError());
        Log::warning(QStringLiteral("Error during selecting version. Can not prepare query (")
                         + query.lastError().text() + QStringLiteral(")"),
                     LogRanks::storage);
        query.clear();
        return false;
    }
    if (!query.exec()) {
        connection->noteError(query.lastError());
        Log::warning(QStringLiteral("TablesDAO: Error during selecting version. Can not execute query (")
                         + query.lastError().text() + QStringLiteral(")"),
                     LogRanks::storage);
        query.clear();
        return false;
    }
    // With no row in VERSION, true is still returned and `version` is left unchanged, so
    // SchemaValidator compares whatever it held before the call.
    if (query.next())
        version = query.value(0).toString();
    return true;
}

bool TablesDAO::getStatistic(qint64& studies, qint64& series, qint64& objects, qint64& requestedProcedures,
                             qint64& scheduledSteps, qint64& performedSteps, QSharedPointer<SqlConnection> connection)
{
    if (!ensureConnection(connection)) {
        Log::error(QStringLiteral("TablesDAO: collecting statistics failed. Can not get connection (no connection)"),
                   LogRanks::storage);
        return false;
    }
    QSqlQuery query = connection->query();
    // Prepare and execute share one failure path and one "Can not execute" message.
    if (!query.prepare(statisticsSql) || !query.exec()) {
        connection->noteError(query.lastError());
        Log::warning(QStringLiteral("TablesDAO: collecting statistics failed. Can not execute query (")
                         + query.lastError().text() + QStringLiteral(")"),
                     LogRanks::storage);
        query.clear();
        return false;
    }
    // With no row, the outputs keep their earlier values and true is still returned.
    if (query.next()) {
        // A NULL count converts to 0 through toLongLong.
        studies = query.value(QStringLiteral("STUDIES_COUNT")).toLongLong();
        series = query.value(QStringLiteral("SERIES_COUNT")).toLongLong();
        objects = query.value(QStringLiteral("OBJECTS_COUNT")).toLongLong();
        requestedProcedures = query.value(QStringLiteral("RP_COUNT")).toLongLong();
        scheduledSteps = query.value(QStringLiteral("SPS_COUNT")).toLongLong();
        performedSteps = query.value(QStringLiteral("MPPS_COUNT")).toLongLong();
    }
    return true;
}
