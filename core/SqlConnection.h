#pragma once

#include "core/DatabaseConnectionPool.h"

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <unordered_map>
#include <vector>

// One pooled database connection for as long as the handle lives, with its
// own query object and an optional transaction. The destructor rolls back an
// open transaction and gives the connection back to the pool.
//
// Handles are shared as QSharedPointer<SqlConnection>. A data-access function
// that receives a null pointer opens a handle of its own for the call.
// A handle is used by one thread at a time and takes no lock.
class SqlConnection
{
public:
    SqlConnection();
    virtual ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    bool isOpen() const;
    QSqlQuery* operator->() { return &m_query; }
    // A new query object on this connection (not forward-only).
    QSqlQuery query() const;
    QSqlDatabase& database() { return m_connection; }
    bool inTransaction() const { return m_inTransaction; }
    // The connection's name in the pool, as shown after "#" in log lines.
    QString name() const { return m_connection.connectionName(); }

    // Records a database error met on this connection through any query, so
    // that the pool can check the connection before it is reused.
    void noteError(const QSqlError& error);
    // The last error noted on this connection (none when nothing failed).
    const QSqlError& lastNotedError() const { return m_lastError; }
    // Whether a statement on this handle lost to another transaction (a
    // deadlock or a serialization failure): the database undid that
    // statement's work, on MariaDB the whole transaction's, and the work can
    // only be done again from its start, on a fresh look at the data.
    bool lostToAnotherTransaction() const { return m_lostToAnotherTransaction; }

    // `sql` prepared on this connection, kept with the pooled connection and
    // reused by every later holder: a statement that runs for each stored
    // instance then costs one round trip instead of a prepare, an execution
    // and a deallocation. For fixed SQL texts only (each text stays prepared
    // for the connection's life). Null, with the error noted, when preparing
    // fails; `error`, where given, receives the error. The query's result is
    // released when this handle goes or its transaction ends.
    QSqlQuery* preparedStatement(const QString& sql, QSqlError* error = nullptr);
    // preparedStatement for texts that vary with a request (a search's
    // conditions and the number of its values): the connection keeps the
    // last kVaryingStatements of them, so that the ones asked again and
    // again stay prepared while any number of others cannot pile up.
    QSqlQuery* preparedVaryingStatement(const QString& sql, QSqlError* error = nullptr);
    static constexpr size_t kVaryingStatements = 16;

    // `sql` kept prepared with the connection like preparedStatement(), but
    // through MariaDB's client library, which executes it in one round trip
    // (see MysqlStatement). Null on other databases, or with the error noted
    // (and in `error`, where given) when preparing fails.
    MysqlStatement* mysqlStatement(const QString& sql, QSqlError* error = nullptr);
    // Drops the statement after a failed execution: the next use prepares it
    // again.
    void dropMysqlStatement(const QString& sql);

    bool startTransaction();
    bool commitTransaction();
    bool rollbackTransaction();
    // Joins the caller's open transaction, or starts one and sets `own` so the
    // caller knows it is theirs to commit. False only when a start failed.
    bool joinOrStartTransaction(bool& own);

private:
    QSqlDatabase m_connection;
    QSqlQuery m_query;
    QSharedPointer<PreparedStatements> m_prepared;
    // Prepared statements run through this handle; finished (their results
    // dropped) before a commit or roll-back and when the handle goes.
    std::vector<QSqlQuery*> m_usedPrepared;
    void finishPrepared();
    // Whether queries on this database read their results forward only
    // (every driver but QMYSQL), as the handle's own query does.
    static bool forwardOnlyResults();
    bool m_inTransaction = false;
    bool m_sawError = false;
    bool m_lostToAnotherTransaction = false;
    QSqlError m_lastError;
    QSqlError m_lostServerError;
};

// Makes sure `connection` holds a handle: creates one into it when null.
// Returns connection->isOpen().
bool ensureConnection(QSharedPointer<SqlConnection>& connection);

struct QStringHasher
{
    size_t operator()(const QString& s) const noexcept { return qHash(s); }
};
using SqlBindings = std::unordered_map<QString, QVariant, QStringHasher>;

// Prepare, bind and execute one statement, logging failures in the system's
// fixed form: "Error during <what>. Cannot open connection (no connection)",
// "... Can not prepare query (<error>)", "... Can not execute query (<error>)".
bool executeSql(const QString& sql, const QString& what, const SqlBindings& bindings, QSqlQuery& query,
                QSharedPointer<SqlConnection> connection, qint64 sid, const QString& source);
bool executeSql(const QString& sql, const QString& what, const std::vector<QVariant>& bindings, QSqlQuery& query,
                QSharedPointer<SqlConnection> connection, qint64 sid, const QString& source);
// executeSql on a statement kept prepared with the connection (see
// SqlConnection::preparedStatement), for fixed SQL run for every instance.
bool executePreparedSql(const QString& sql, const QString& what, const SqlBindings& bindings,
                        QSharedPointer<SqlConnection> connection, qint64 sid, const QString& source);
// Runs `sql`, fixed text kept prepared with the connection, that changes
// rows or returns one row of integers: `affectedRows` and `firstRow`, where
// given, receive what it did or found. On MariaDB through MysqlStatement (one
// round trip instead of Qt's reset and execution), elsewhere as
// runPreparedSql. Failures are logged as executeSql logs them.
bool executeKeptSql(const QString& sql, const QString& what, const SqlBindings& bindings,
                    QSharedPointer<SqlConnection>& connection, qint64 sid, const QString& source,
                    qint64* affectedRows, std::vector<qint64>* firstRow = nullptr);
// executePreparedSql that hands back the executed statement for its rows (null
// after logging a failure). A null `connection` is replaced by a pooled one
// held in it, so that the rows stay readable until the caller lets go.
QSqlQuery* runPreparedSql(const QString& sql, const QString& what, const SqlBindings& bindings,
                          QSharedPointer<SqlConnection>& connection, qint64 sid, const QString& source);
