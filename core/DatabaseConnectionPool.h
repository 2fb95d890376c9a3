#pragma once

#include "core/MysqlStatement.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

// Statements prepared on one connection, by their SQL text; node maps, so a
// statement stays where it is while others are added. On MariaDB some are
// prepared through the client library itself (MysqlStatement).
struct PreparedStatements
{
    std::map<QString, QSqlQuery> queries;
    std::map<QString, std::unique_ptr<MysqlStatement>> mysql;
    // The texts of `queries` kept as varying
    // (SqlConnection::preparedVaryingStatement), the one used longest ago
    // first.
    std::deque<QString> varying;
};

// All database connections of the process. Hands each connection to one
// holder at a time, creates new ones up to DB_MAX_CONNECTION and never waits:
// a request it cannot serve gets an invalid (null) connection at once.
// Only SqlConnection uses it.
//
// m_mutex guards every member. It is never held while the pool waits for the
// server: connections are registered and counted under it, then opened,
// repaired or checked outside it, so an unreachable server does not queue
// every request behind one connect time-out after another. Connections being
// repaired are out of the idle queue until they are put back.
// A connection's prepared statements are used only by its holder, outside
// any lock; m_preparedMutex guards the table of them (taken after m_mutex
// where both are held). The pool drops them before it closes or reopens the
// connection, since the database forgets them with the session.
class DatabaseConnectionPool : public QObject
{
    Q_OBJECT
public:
    static DatabaseConnectionPool* getInstance();

    QSqlDatabase getConnection();
    // `sawError` tells that the holder met a database error on this
    // connection: it is then checked with one round trip before it is queued
    // again, so a connection to a lost server is dropped instead of reused.
    void releaseConnection(QSqlDatabase& db, const QSqlError& lastError, bool sawError = false);
    // The statements kept prepared on the connection named `connectionName`
    // (see SqlConnection::preparedStatement); created empty on first use.
    QSharedPointer<PreparedStatements> preparedStatements(const QString& connectionName);

    // Numbers for tests and diagnostics.
    int openCount() const;
    int idleCount() const;

private:
    DatabaseConnectionPool() = default;

    // Registers (does not open) a connection and counts it; lock held.
    QSqlDatabase createDatabaseConnection(const QString& name);
    // Opens a registered connection; on failure unregisters it and stops
    // counting it. Called without the lock.
    QSqlDatabase openNewConnection(QSqlDatabase& db, const QString& name);
    // Both work on connections taken out of the queue, without the lock.
    bool softReboot(QList<QSqlDatabase>& connections);
    bool hardReboot(QList<QSqlDatabase>& connections);
    void dumpTraceInformation();
    bool isLostServerError(const QSqlError& error) const;
    // Called before `db` is closed: its statements die with the session.
    void forgetPreparedStatements(const QSqlDatabase& db);

    QList<QSqlDatabase> m_idle;
    mutable std::mutex m_mutex;
    bool m_reconnect = false;
    int m_nameCounter = 0;
    // Connections that exist: handed out or idle. A refused request creates
    // nothing and so counts nothing.
    int m_openCount = 0;
    std::mutex m_preparedMutex;
    QHash<QString, QSharedPointer<PreparedStatements>> m_prepared;

    static DatabaseConnectionPool* m_instance;
};
