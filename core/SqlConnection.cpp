/*
 * Wraps one connection borrowed from DatabaseConnectionPool: the constructor takes it, and the
 * destructor finishes open results, rolls back an open transaction and returns the connection with
 * the error worth reporting. Errors from any query pass through noteError, which marks the handle
 * and records lost transactions and lost-server errors. Prepared statements live in a
 * PreparedStatements object fetched from the pool by connection name on first need, and
 * m_usedPrepared lists the ones this handle ran so their results are released before commit,
 * roll-back and release. The free functions funnel through runStatement, which fixes how open,
 * prepare and execute failures are logged.
 */
#include "core/SqlConnection.h"

#include "core/DatabaseConnectionPool.h"
#include "core/DatabaseSettings.h"
#include "core/Log.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>

// m_connection is declared before m_query, so it is initialised first and m_query is bound to the
// pooled connection; an unusable connection is only logged here and shows through isOpen().
SqlConnection::SqlConnection()
    : m_connection(DatabaseConnectionPool::getInstance()->getConnection()), m_query(m_connection)
{
    if (!isOpen())
        Log::debug(QStringLiteral("SqlConnection: Acquired invalid connection from database pool"), LogRanks::storage);
    // Gives the handle's own query the same read mode that preparedStatement sets on cached
    // statements.
    m_query.setForwardOnly(forwardOnlyResults());
}

bool SqlConnection::forwardOnlyResults()
{
    // Read from the settings on each call: QMYSQL gives false, and any other driver name gives
    // true.
    return DatabaseSettings::instance()->getDatabaseDriverName() != QLatin1String("QMYSQL");
}

SqlConnection::~SqlConnection()
{
    // Pending results of this handle's prepared statements are dropped before the pool sees the
    // connection again.
    finishPrepared();
    // The pool may drop the connection's statements on its return; it must
    // find them unshared then.
    m_prepared.reset();
    // Chooses the error handed to the pool: m_query's own last error, which also marks the handle
    // as having failed, and otherwise a lost-server error noted through some other query.
    QSqlError lastError = m_query.lastError();
    if (lastError.type() != QSqlError::NoError)
        m_sawError = true;
    else if (m_lostServerError.type() != QSqlError::NoError)
        lastError = m_lostServerError;
    // m_query is emptied here and replaced after any roll-back, so its old result set is gone
    // before the release.
    m_query.clear();
    // Undoes work the holder left uncommitted, for example after an early return, so the next
    // holder of the connection does not inherit it.
    if (m_inTransaction)
        rollbackTransaction();
    m_query = QSqlQuery();
    // m_sawError tells the pool whether any error passed through this handle at all.
    DatabaseConnectionPool::getInstance()->releaseConnection(m_connection, lastError, m_sawError);
}

bool SqlConnection::isOpen() const
{
    return m_connection.isValid() && m_connection.isOpen();
}

QSqlQuery SqlConnection::query() const
{
    return QSqlQuery(m_connection);
}

void SqlConnection::noteError(const QSqlError& error)
{
    // NoError is ignored, so callers may pass any query's lastError() without checking it first.
    if (error.type() == QSqlError::NoError)
        return;
    m_sawError = true;
    m_lastError = error;
    // MariaDB's deadlock; PostgreSQL's deadlock and serialization failure.
    const QString code = error.nativeErrorCode();
    if (code == QLatin1String("1213") || code == QLatin1String("40P01") || code == QLatin1String("40001"))
        m_lostToAnotherTransaction = true;
    // Only the first error that is a connection error or carries native code 2006 or 2013 is kept;
    // later ones do not replace it.
    if (m_lostServerError.type() == QSqlError::NoError
        && (error.type() == QSqlError::ConnectionError || code == QLatin1String("2006")
            || code == QLatin1String("2013")))
        m_lostServerError = error;
}

QSqlQuery* SqlConnection::preparedStatement(const QString& sql, QSqlError* error)
{
    if (!isOpen())
        return nullptr;
    // The statement cache is fetched from the pool under this connection's name on first need and
    // is then held for the handle's life.
    if (!m_prepared)
        m_prepared = DatabaseConnectionPool::getInstance()->preparedStatements(name());
    auto it = m_prepared->queries.find(sql);
    // A text not yet cached gets an empty query on this connection, which the lastQuery check
    // below then prepares.
    if (it == m_prepared->queries.end())
        it = m_prepared->queries.emplace(sql, QSqlQuery(m_connection)).first;
    QSqlQuery& query = it->second;
    // New, or cleared after a failed execution: (re)prepare.
    if (query.lastQuery() != sql) {
        query.setForwardOnly(forwardOnlyResults());
        if (!query.prepare(sql)) {
            noteError(query.lastError());
            if (error)
                *error = query.lastError();
            // A text that fails to prepare is removed from the cache, so the next call tries again
            // instead of finding an unprepared entry.
            m_prepared->queries.erase(it);
            return nullptr;
        }
    }
    // Each statement is recorded once, however often it runs, so finishPrepared finishes it once.
    if (std::find(m_usedPrepared.begin(), m_usedPrepared.end(), &query) == m_usedPrepared.end())
        m_usedPrepared.push_back(&query);
    return &query;
}

// Treats `varying` as a recency list: a text is moved to the back each time it prepares, and the
// list is trimmed from the front. Example with kVaryingStatements at 16: a 17th distinct text
// makes the size 17, so the front text's query is erased from the cache and from m_usedPrepared,
// leaving 16.
QSqlQuery* SqlConnection::preparedVaryingStatement(const QString& sql, QSqlError* error)
{
    QSqlQuery* query = preparedStatement(sql, error);
    // Without a cache the connection was not open, and there is nothing to track.
    if (!m_prepared)
        return query;
    std::deque<QString>& varying = m_prepared->varying;
    // Removing the text first keeps a repeated text from being listed twice, and a text that now
    // fails to prepare drops out of the list.
    const auto known = std::find(varying.begin(), varying.end(), sql);
    if (known != varying.end())
        varying.erase(known);
    if (!query)
        return nullptr;
    varying.push_back(sql);
    while (varying.size() > kVaryingStatements) {
        const auto oldest = m_prepared->queries.find(varying.front());
        varying.pop_front();
        // The cache may no longer hold the front text; then only the list entry goes.
        if (oldest == m_prepared->queries.end())
            continue;
        QSqlQuery* dropped = &oldest->second;
        // Removed from m_usedPrepared before the erase, so finishPrepared never reaches a
        // destroyed query.
        m_usedPrepared.erase(std::remove(m_usedPrepared.begin(), m_usedPrepared.end(), dropped), m_usedPrepared.end());
        m_prepared->queries.erase(oldest);
    }
    return query;
}

MysqlStatement* SqlConnection::mysqlStatement(const QString& sql, QSqlError* error)
{
    // Only the QMYSQL driver gets a statement; with other drivers this returns null and
    // executeKeptSql takes the Qt path.
    if (!isOpen() || m_connection.driverName() != QLatin1String("QMYSQL"))
        return nullptr;
    if (!m_prepared)
        m_prepared = DatabaseConnectionPool::getInstance()->preparedStatements(name());
    // operator[] creates an empty slot for a text seen for the first time, and a non-null slot
    // holds a statement prepared earlier on this connection.
    std::unique_ptr<MysqlStatement>& statement = m_prepared->mysql[sql];
    if (statement)
        return statement.get();
    st_mysql* const mysql = mysqlHandle(m_connection);
    // When no native client handle is obtained, null is returned and no error is noted.
    if (!mysql)
        return nullptr;
    auto prepared = std::make_unique<MysqlStatement>(mysql);
    if (!prepared->prepare(sql)) {
        noteError(prepared->lastError());
        if (error)
            *error = prepared->lastError();
        m_prepared->mysql.erase(sql);
        return nullptr;
    }
    // The slot is filled only after a successful prepare.
    statement = std::move(prepared);
    return statement.get();
}

void SqlConnection::dropMysqlStatement(const QString& sql)
{
    if (m_prepared)
        m_prepared->mysql.erase(sql);
}

// finish() drops each statement's pending results but leaves it prepared for reuse; clearing the
// list lets the next transaction start a fresh record.
void SqlConnection::finishPrepared()
{
    for (QSqlQuery* query : m_usedPrepared)
        query->finish();
    m_usedPrepared.clear();
}

bool SqlConnection::startTransaction()
{
    if (m_connection.transaction()) {
        m_query = QSqlQuery(m_connection);
        m_inTransaction = true;
        Log::trace(QStringLiteral("Start transaction in connection #") + name() + QStringLiteral(" is success"),
                   LogRanks::storage);
        return true;
    }
    // The failure is noted so the pool learns that this connection met an error.
    noteError(m_connection.lastError());
    Log::error(QStringLiteral("Start transaction in connection #") + name() + QStringLiteral(" is fail. ")
                   + m_connection.lastError().text(),
               LogRanks::storage);
    return false;
}

// Example: an outer caller gets true with own set and commits later, while a nested caller gets
// true with own false and must leave the commit or roll-back to the outer one.
bool SqlConnection::joinOrStartTransaction(bool& own)
{
    own = false;
    if (m_inTransaction)
        return true;
    if (!startTransaction())
        return false;
    own = true;
    return true;
}

bool SqlConnection::commitTransaction()
{
    // Without an open transaction a commit fails, whereas rollbackTransaction reports success in
    // that case.
    if (!m_inTransaction)
        return false;
    // Results still open on m_query and on the prepared statements are finished before the commit
    // is sent.
    m_query.finish();
    finishPrepared();
    if (m_connection.commit()) {
        m_query = QSqlQuery(m_connection);
        m_inTransaction = false;
        Log::trace(QStringLiteral("Commit transaction in connection #") + name() + QStringLiteral(" is success."),
                   LogRanks::storage);
        return true;
    }
    // On failure m_inTransaction stays true, so the destructor's roll-back still undoes the work
    // if the caller does nothing further.
    noteError(m_connection.lastError());
    Log::trace(QStringLiteral("Commit transaction in connection #") + name() + QStringLiteral(" is fail. Error: ")
                   + m_connection.lastError().text(),
               LogRanks::storage);
    return false;
}

bool SqlConnection::rollbackTransaction()
{
    // Nothing to undo counts as success, which lets the destructor and error paths call this
    // unconditionally.
    if (!m_inTransaction)
        return true;
    m_query.finish();
    finishPrepared();
    const bool ok = m_connection.rollback();
    if (ok) {
        m_query = QSqlQuery(m_connection);
        m_inTransaction = false;
    } else {
        // A failed roll-back leaves m_inTransaction set, and the error is noted for the pool.
        noteError(m_connection.lastError());
    }
    Log::trace(QStringLiteral("Rollback transaction in connection #") + name() + QStringLiteral(" is ")
                   + (ok ? QStringLiteral("success") : QStringLiteral("fail")),
               LogRanks::storage);
    return ok;
}

// A handle whose connection did not open is still stored, and false reports it; only callers
// holding the pointer by reference keep the new handle afterwards.
bool ensureConnection(QSharedPointer<SqlConnection>& connection)
{
    if (!connection)
        connection.reset(new SqlConnection());
    return connection->isOpen();
}

namespace {
// The fixed form of a statement's failure in the log: `stage` is "prepare" or
// "execute".
void logStatementFailure(const QString& what, const char* stage, const QSqlError& error, const QString& source,
                         qint64 sid)
{
    Log::error(QStringLiteral("Error during ") + what + QStringLiteral(". Can not ") + QLatin1String(stage)
                   + QStringLiteral(" query (") + error.text() + QStringLiteral(")"),
               source, sid);
}

// Checks the connection, gets the statement from `prepare` (the query, or
// null with the error), binds and executes it. Every failure is logged in the
// fixed form; an execution failure is also noted on the connection and
// clears the statement.
template <typename Prepare, typename Bind>
QSqlQuery* runStatement(const QString& what, Prepare prepare, Bind bind, QSharedPointer<SqlConnection>& connection,
                        qint64 sid, const QString& source)
{
    if (!ensureConnection(connection)) {
        Log::error(QStringLiteral("Error during ") + what + QStringLiteral(". Cannot open connection (no connection)"),
                   source, sid);
        return nullptr;
    }
    QSqlError error;
    // prepare returns the statement, or null with `error` filled, and that error text goes into
    // the log.
    QSqlQuery* query = prepare(*connection, error);
    if (!query) {
        logStatementFailure(what, "prepare", error, source, sid);
        return nullptr;
    }
    bind(*query);
    if (query->exec())
        return query;
    // Execution failures are noted on the connection here, while prepare failures are noted inside
    // each prepare callback.
    connection->noteError(query->lastError());
    logStatementFailure(what, "execute", query->lastError(), source, sid);
    // Clearing empties lastQuery(), so a cached statement fails the lastQuery check in
    // preparedStatement and is prepared again on its next use.
    query->clear();
    return nullptr;
}

// Prepares `sql` afresh in the caller's `query`.
auto prepareInto(const QString& sql, QSqlQuery& query)
{
    // Captures by reference: `sql` and `query` belong to executeSql's caller and outlive the
    // runStatement call.
    return [&sql, &query](SqlConnection& connection, QSqlError& error) -> QSqlQuery* {
        // The caller's query is rebound to the handle's connection, and its earlier state is
        // discarded.
        query = connection.query();
        if (query.prepare(sql))
            return &query;
        connection.noteError(query.lastError());
        error = query.lastError();
        query.clear();
        return nullptr;
    };
}

auto bindNamed(const SqlBindings& bindings)
{
    // Binds by placeholder name, so the unordered map's iteration order does not matter.
    return [&bindings](QSqlQuery& query) {
        for (const auto& binding : bindings)
            query.bindValue(binding.first, binding.second, QSql::In);
    };
}
} // namespace

bool executeSql(const QString& sql, const QString& what, const SqlBindings& bindings, QSqlQuery& query,
                QSharedPointer<SqlConnection> connection, qint64 sid, const QString& source)
{
    return runStatement(what, prepareInto(sql, query), bindNamed(bindings), connection, sid, source) != nullptr;
}

bool executeSql(const QString& sql, const QString& what, const std::vector<QVariant>& bindings, QSqlQuery& query,
                QSharedPointer<SqlConnection> connection, qint64 sid, const QString& source)
{
    // Values are bound to positional placeholders in vector order.
    return runStatement(
               what, prepareInto(sql, query),
               [&bindings](QSqlQuery& q) {
                   for (const QVariant& value : bindings)
                       q.addBindValue(value, QSql::In);
               },
               connection, sid, source)
        != nullptr;
}

bool executePreparedSql(const QString& sql, const QString& what, const SqlBindings& bindings,
                        QSharedPointer<SqlConnection> connection, qint64 sid, const QString& source)
{
    // The connection is taken by value, so a handle opened for a null pointer goes back to the
    // pool when this returns; only success or failure is kept.
    return runPreparedSql(sql, what, bindings, connection, sid, source) != nullptr;
}

QSqlQuery* runPreparedSql(const QString& sql, const QString& what, const SqlBindings& bindings,
                          QSharedPointer<SqlConnection>& connection, qint64 sid, const QString& source)
{
    // The statement returned is the one cached with the connection, so its rows are replaced by
    // the next run of the same text on that connection.
    return runStatement(
        what,
        [&sql](SqlConnection& held, QSqlError& error) { return held.preparedStatement(sql, &error); },
        bindNamed(bindings), connection, sid, source);
}

bool executeKeptSql(const QString& sql, const QString& what, const SqlBindings& bindings,
                    QSharedPointer<SqlConnection>& connection, qint64 sid, const QString& source,
                    qint64* affectedRows, std::vector<qint64>* firstRow)
{
    // Drivers other than QMYSQL, and a connection that did not open, take the Qt path; for the
    // unopened connection runPreparedSql logs the open failure.
    if (!ensureConnection(connection) || connection->database().driverName() != QLatin1String("QMYSQL")) {
        QSqlQuery* query = runPreparedSql(sql, what, bindings, connection, sid, source);
        if (!query)
            return false;
        if (affectedRows)
            *affectedRows = query->numRowsAffected();
        if (firstRow) {
            firstRow->clear();
            // Only the first row is read, and each column becomes an integer: a row (7, '12')
            // gives {7, 12}.
            if (query->next())
                for (int i = 0; i < query->record().count(); ++i)
                    firstRow->push_back(query->value(i).toLongLong());
        }
        // Releasing the cached statement's result keeps it reusable on this connection.
        query->finish();
        return true;
    }
    QSqlError error;
    MysqlStatement* statement = connection->mysqlStatement(sql, &error);
    if (!statement) {
        logStatementFailure(what, "prepare", error, source, sid);
        return false;
    }
    // Names missing from the bindings are read as a null QVariant.
    const auto value = [&bindings](const QString& name) {
        const auto it = bindings.find(name);
        return it == bindings.end() ? QVariant() : it->second;
    };
    if (!statement->execute(value, firstRow)) {
        const QSqlError failed = statement->lastError();
        connection->noteError(failed);
        // Dropping the failed statement makes the next call prepare it afresh, as clear() does on
        // the Qt path.
        connection->dropMysqlStatement(sql);
        logStatementFailure(what, "execute", failed, source, sid);
        return false;
    }
    if (affectedRows)
        *affectedRows = statement->affectedRows();
    return true;
}
