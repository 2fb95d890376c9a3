/*
 * Shared helpers for the data access classes: open checks, execution, error logging and the SQL
 * pieces for a total row count. checkOpen and execute log through abort on failure and return
 * false, so callers can simply return. runOwn chains them on the connection's own query.
 * runOwnPrepared runs a prepared statement obtained from the connection and hands that statement
 * back for reading rows.
 */
#include "database/sql/DAOUtils.h"

#include "core/Log.h"
#include "core/SqlConnection.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

void DAOUtils::trace(const QString& text)
{
    Log::trace(text, LogRanks::storage, -1);
}

QString DAOUtils::msec(const QElapsedTimer& timer)
{
    return QString::number(timer.elapsed()) + QStringLiteral(" msec");
}

void DAOUtils::abort(const char* message, SqlConnection& connection)
{
    // A null message skips both the logging and the clearing, and leaves the connection's query as
    // it is.
    if (!message)
        return;
    // The driver's error is read only from an open connection.
    const QString error = connection.isOpen() ? connection->lastError().text() : QStringLiteral("no connection");
    Log::warning(QString::fromUtf8(message) + QLatin1Char('(') + error + QLatin1Char(')'), LogRanks::storage, -1);
    connection->clear();
}

void DAOUtils::abort(const char* message, QSqlQuery& query)
{
    if (!message)
        return;
    Log::warning(QString::fromUtf8(message) + QLatin1Char('(') + query.lastError().text() + QLatin1Char(')'),
                 LogRanks::storage, -1);
    query.clear();
}

bool DAOUtils::getRowCountForMysql(SqlConnection& connection, int*& total)
{
    connection->prepare(QStringLiteral("SELECT found_rows();"));
    // Must run right after a select that used SQL_CALC_FOUND_ROWS, on the same connection, because
    // found_rows() reports on that connection's previous select.
    if (!connection->exec()) {
        abort("DAOUtils: Error during selecting last rows count. Can not execute query", connection);
        return false;
    }
    // A null `total` still runs the query; its result is just not stored.
    if (connection->next() && total)
        *total = connection->value(0).toInt();
    return true;
}

DAOUtils::TotalCountParts DAOUtils::totalCountParts(bool wanted, bool postgres, const QString& alias)
{
    TotalCountParts parts;
    // PostgreSQL gets the count as an extra column on every row. The other form asks MySQL to keep
    // the count for getRowCountForMysql. When no count is wanted, both parts stay empty.
    if (wanted) {
        if (postgres)
            parts.windowCount = QStringLiteral(", COUNT(*) OVER() AS ") + alias;
        else
            parts.foundRows = QStringLiteral("SQL_CALC_FOUND_ROWS");
    }
    return parts;
}

bool DAOUtils::checkOpen(SqlConnection& connection, const char* message)
{
    if (connection.isOpen())
        return true;
    abort(message, connection);
    return false;
}

bool DAOUtils::execute(SqlConnection& connection, const char* message)
{
    if (connection->exec())
        return true;
    abort(message, connection);
    return false;
}

bool DAOUtils::runOwn(SqlConnection& connection, const QString& sql, const SqlBindings& bindings,
                      const char* noConnection, const char* failed, QElapsedTimer* timer)
{
    if (!checkOpen(connection, noConnection))
        return false;
    connection->prepare(sql);
    for (const auto& binding : bindings)
        connection->bindValue(binding.first, binding.second);
    // Started after binding, so the timer measures only the execution.
    if (timer)
        timer->start();
    return execute(connection, failed);
}

QSqlQuery* DAOUtils::runOwnPrepared(SqlConnection& connection, const QString& sql, const SqlBindings& bindings,
                                    const char* noConnection, const char* failed, QElapsedTimer* timer)
{
    if (!checkOpen(connection, noConnection))
        return nullptr;
    QSqlError error;
    QSqlQuery* query = connection.preparedStatement(sql, &error);
    if (!query) {
        Log::warning(QString::fromUtf8(failed) + QLatin1Char('(') + error.text() + QLatin1Char(')'), LogRanks::storage,
                     -1);
        return nullptr;
    }
    for (const auto& binding : bindings)
        query->bindValue(binding.first, binding.second);
    if (timer)
        timer->start();
    if (query->exec())
        return query;
    // The error is passed to the connection before abort clears the statement, and the caller gets
    // null.
    connection.noteError(query->lastError());
    abort(failed, *query);
    return nullptr;
}
