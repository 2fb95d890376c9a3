#pragma once

#include "core/MysqlStatement.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <condition_variable>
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
// holder at a time and creates new ones up to DB_MAX_CONNECTION. While all
// of them are held, a request waits for one to come back, first come first
// served, for at most waitLimitMs(); only then does it get an invalid (null)
// connection. A wait that ran out is counted for the thread that waited
// (see WaitWatch), so that the request it served can answer "busy, try
// again" instead of a plain failure, and is logged once per burst.
// Only SqlConnection uses it.
//
// m_mutex guards every member. It is never held while the pool waits for the
// server: connections are registered and counted under it, then opened,
// repaired or checked outside it, so an unreachable server does not queue
// every request behind one connect time-out after another. Connections being
// repaired are out of the idle queue until they are put back. Waiting
// requests sleep on m_freed, which is signalled whenever a connection comes
// back or stops counting; m_waiting holds their tickets in arrival order and
// only the first may take what came free.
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

    // How long a request waits for a held connection to come back before it
    // fails; set from the stored settings once they are read.
    static constexpr int defaultWaitLimitMs = 5000;
    void setWaitLimitMs(int ms);
    int waitLimitMs() const { return m_waitLimitMs.load(); }

    // Tells whether a request on this thread found no connection within the
    // wait limit since the watch was made. The layers that answer a peer
    // make one per request and answer "busy" when it saw a wait run out.
    class WaitWatch
    {
    public:
        WaitWatch();
        bool ranOut() const;

    private:
        quint64 m_start;
    };

    // While one lives on a thread, a connection asked for there is taken
    // only when it is free (or may be opened) at once and nobody waits for
    // one; otherwise the thread gets an invalid connection, and no wait is
    // counted or logged. For work that may as well not run, such as a
    // count begun before the request needs it.
    class NoWait
    {
    public:
        NoWait();
        ~NoWait();
        NoWait(const NoWait&) = delete;
        NoWait& operator=(const NoWait&) = delete;

    private:
        bool m_was;
    };

    // Numbers for tests and diagnostics.
    int openCount() const;
    int idleCount() const;
    int waitingCount() const;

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
    // Waits, lock held, until this request is the first in line and a
    // connection is idle or may be created; false when the wait limit
    // passed first, or at once under NoWait when it would have to wait.
    bool awaitTurn(std::unique_lock<std::mutex>& lock, int maxConnections);
    // Wakes the waiting requests after a connection came back or stopped
    // counting; lock held.
    void announceFreed();
    // Counts a wait that ran out and logs the first of a burst; the count
    // of a burst is logged when the next one starts or a request is served
    // again. Lock held.
    void noteRanOut(qint64 now);
    void endRanOutBurst();
    qint64 ranOutBurstQuietMs() const;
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
    std::condition_variable m_freed;
    std::deque<quint64> m_waiting;
    quint64 m_nextTicket = 0;
    std::atomic<int> m_waitLimitMs{defaultWaitLimitMs};
    // The current burst of waits that ran out: how many, and when the last.
    int m_ranOutCount = 0;
    qint64 m_lastRanOutMs = 0;
    std::mutex m_preparedMutex;
    QHash<QString, QSharedPointer<PreparedStatements>> m_prepared;

    static DatabaseConnectionPool* m_instance;
};
