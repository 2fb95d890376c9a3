#pragma once

#include "core/SqlConnection.h"

class QElapsedTimer;
class QSqlQuery;

// Shared helpers of the data-access classes.
namespace DAOUtils {
// Logs TRACE `text` under "Storage Module".
void trace(const QString& text);
// "<elapsed> msec" of the timer, for trace lines.
QString msec(const QElapsedTimer& timer);
// Logs WARN "<message>(<driver error or 'no connection'>)" under
// "Storage Module" and clears the connection's query so the connection can run
// the next statement. A null message does nothing.
void abort(const char* message, SqlConnection& connection);
// The same with the error text of `query`, which is cleared.
void abort(const char* message, QSqlQuery& query);
// Runs "SELECT found_rows();" on the connection, right after a MySQL paged
// select with SQL_CALC_FOUND_ROWS, and writes the total to *total.
bool getRowCountForMysql(SqlConnection& connection, int*& total);
// What a paged select adds to learn the number of all matching rows, when
// `wanted`: on MariaDB the "SQL_CALC_FOUND_ROWS" hint after SELECT (the total
// is read afterwards with getRowCountForMysql), on PostgreSQL the column
// ", COUNT(*) OVER() AS <alias>". Both are empty when no total is wanted.
struct TotalCountParts
{
    QString foundRows;
    QString windowCount;
};
TotalCountParts totalCountParts(bool wanted, bool postgres, const QString& alias);
// True when the connection is open; otherwise abort(message, connection).
bool checkOpen(SqlConnection& connection, const char* message);
// Executes the prepared statement; on failure abort(message, connection).
bool execute(SqlConnection& connection, const char* message);
// One statement on a connection of the caller's own: checks it is open,
// prepares `sql`, binds by name and executes, reporting through abort() with
// `noConnection` or `failed`. `timer`, where given, starts right before the
// execution.
bool runOwn(SqlConnection& connection, const QString& sql, const SqlBindings& bindings, const char* noConnection,
            const char* failed, QElapsedTimer* timer = nullptr);
// runOwn on a statement kept prepared with the pooled connection
// (SqlConnection::preparedStatement), for fixed SQL run for every stored
// instance. Returns the executed query, whose rows the caller reads, or null
// after reporting as runOwn does.
QSqlQuery* runOwnPrepared(SqlConnection& connection, const QString& sql, const SqlBindings& bindings,
                          const char* noConnection, const char* failed, QElapsedTimer* timer = nullptr);
} // namespace DAOUtils
