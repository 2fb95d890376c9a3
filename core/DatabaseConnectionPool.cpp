#include "core/DatabaseConnectionPool.h"

#include "core/ConnectionHealth.h"
#include "core/DatabaseSettings.h"
#include "core/Log.h"
#include "core/MysqlStatement.h"
#include "core/SteadyClock.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>

#include <mysql.h>

#include <algorithm>

DatabaseConnectionPool* DatabaseConnectionPool::m_instance = nullptr;

namespace {
std::mutex mutexInstance;

// Waits that ran out on this thread, for WaitWatch.
thread_local quint64 ranOutOnThisThread = 0;
thread_local bool noWaitOnThisThread = false;

// A burst of waits that ran out ends after twice the wait limit without
// one, and never sooner than this.
constexpr qint64 ranOutBurstQuietMinMs = 1000;

void closeConnection(QSqlDatabase& db)
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

// Opens the connection. A MariaDB session is switched to full UTF-8: Qt's
// driver asks for utf8mb4 only from a client library numbered 5.5.3 or
// later, and MariaDB's connector numbers itself 3.x, so the session spoke
// utf8mb3, which refuses every character beyond the Basic Multilingual
// Plane (a name with an ideograph of CJK Extension B, in a UTF-8 or GB18030
// data set): the store of such an instance failed. The tables are utf8mb4.
bool openDatabase(QSqlDatabase& db)
{
    if (!db.open())
        return false;
    if (db.driverName() != QLatin1String("QMYSQL"))
        return true;
    MYSQL* const mysql = mysqlHandle(db);
    if (mysql && mysql_set_character_set(mysql, "utf8mb4") == 0)
        return true;
    Log::error(QStringLiteral("DatabaseConnectionPool: Cannot set the connection's character set to utf8mb4: ")
                   + (mysql ? QString::fromUtf8(mysql_error(mysql)) : QStringLiteral("no client handle")),
               LogRanks::storage);
    db.close();
    return false;
}

// Opens a freshly registered connection: the one step that waits for the
// server, so callers run it outside the pool lock. A connection that does
// not open is closed here; its name is unregistered by the caller, under the
// lock, together with the count.
QSqlDatabase isConnectionValid(QSqlDatabase& db, const QString& name)
{
    if (!db.isValid()) {
        const QString text = db.lastError().databaseText();
        db.close();
        Log::error(QStringLiteral("DatabaseConnectionPool: Database driver initialization failure for connection #")
                       + name + QStringLiteral(". Last error: ") + text,
                   LogRanks::storage);
        return QSqlDatabase();
    }
    Log::trace(QStringLiteral("DatabaseConnectionPool: Establishing database connection #") + name, LogRanks::storage);
    if (openDatabase(db))
        return db;
    const QString text = db.lastError().databaseText();
    db.close();
    Log::error(QStringLiteral("DatabaseConnectionPool: Unable to connect to the database. Last error: ") + text,
               LogRanks::storage);
    return QSqlDatabase();
}
} // namespace

DatabaseConnectionPool* DatabaseConnectionPool::getInstance()
{
    std::lock_guard<std::mutex> lock(mutexInstance);
    if (!m_instance)
        m_instance = new DatabaseConnectionPool();
    return m_instance;
}

QSqlDatabase DatabaseConnectionPool::getConnection()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    DatabaseSettings* settings = DatabaseSettings::instance();
    if (!settings->settingsIsLoaded())
        return QSqlDatabase();
    if (!awaitTurn(lock, settings->getMaxConnectionsNumber())) {
        if (noWaitOnThisThread)
            return QSqlDatabase(); // went without, as asked: no wait ran out
        ++ranOutOnThisThread;
        noteRanOut(SteadyClock::milliseconds());
        return QSqlDatabase();
    }
    if (m_ranOutCount > 0 && SteadyClock::milliseconds() - m_lastRanOutMs >= ranOutBurstQuietMs())
        endRanOutBurst();
    if (m_idle.isEmpty()) {
        // Registered and counted under the lock, so parallel requests never
        // pass the limit together; opened outside it, so an unreachable
        // server costs each request one connect time-out, not one per
        // request queued before it.
        const QString name = QString::number(++m_nameCounter);
        QSqlDatabase db = createDatabaseConnection(name);
        lock.unlock();
        return openNewConnection(db, name);
    }

    QSqlDatabase& front = m_idle.first();
    if (front.isOpen() && front.isValid() && !m_reconnect
        && ConnectionHealth::stateOf(front) == ConnectionHealth::State::Usable) {
        Log::trace(QStringLiteral("DatabaseConnectionPool: Connection #") + front.connectionName()
                       + QStringLiteral(" get from the queue"),
                   LogRanks::storage);
        return m_idle.takeFirst();
    }

    Log::warning(QStringLiteral("DatabaseConnectionPool: Connection #") + front.connectionName()
                     + QStringLiteral(" unable to connect to the database. Trying to reconnect"),
                 LogRanks::storage);
    dumpTraceInformation();
    // The idle connections are repaired outside the lock; taken out of the
    // queue meanwhile, so no other request is handed one half repaired.
    // Other requests meanwhile open connections of their own.
    QList<QSqlDatabase> repairing;
    repairing.swap(m_idle);
    lock.unlock();

    bool repaired = softReboot(repairing);
    if (repaired) {
        Log::info(QStringLiteral("DatabaseConnectionPool: Successfully reconnected to the database"),
                  LogRanks::storage);
    } else {
        Log::debug(QStringLiteral("DatabaseConnectionPool: Soft reconnect failed. Trying hard reconnecting"),
                   LogRanks::storage);
        repaired = hardReboot(repairing);
        if (repaired)
            Log::info(QStringLiteral("DatabaseConnectionPool: Successfully reconnected to the database"),
                      LogRanks::storage);
        else
            Log::error(
                QStringLiteral("DatabaseConnectionPool: Can't reconnect to the database. Please check the connections"),
                LogRanks::storage);
    }

    lock.lock();
    if (!repaired) {
        dumpTraceInformation();
        return QSqlDatabase();
    }
    m_reconnect = false;
    QSqlDatabase handedOut = repairing.takeFirst();
    // The rest go back to the front of the queue, in their order.
    m_idle = repairing + m_idle;
    announceFreed();
    dumpTraceInformation();
    return handedOut;
}

bool DatabaseConnectionPool::awaitTurn(std::unique_lock<std::mutex>& lock, int maxConnections)
{
    const auto available = [&] { return !m_idle.isEmpty() || m_openCount < maxConnections; };
    if (m_waiting.empty() && available())
        return true;
    if (noWaitOnThisThread)
        return false;
    const quint64 ticket = m_nextTicket++;
    m_waiting.push_back(ticket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs());
    const bool served =
        m_freed.wait_until(lock, deadline, [&] { return m_waiting.front() == ticket && available(); });
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
    // The next in line may find something free too: more than one
    // connection can have come back, or this request gave up its turn.
    if (!m_waiting.empty())
        m_freed.notify_all();
    return served;
}

void DatabaseConnectionPool::announceFreed()
{
    if (!m_waiting.empty())
        m_freed.notify_all();
}

void DatabaseConnectionPool::noteRanOut(qint64 now)
{
    if (m_ranOutCount > 0 && now - m_lastRanOutMs >= ranOutBurstQuietMs())
        endRanOutBurst();
    if (m_ranOutCount == 0)
        Log::error(QStringLiteral("DatabaseConnectionPool: No connection came free within %1 ms. The application "
                                  "reached max limit for open connections (%2); requests fail until one comes back")
                       .arg(waitLimitMs())
                       .arg(m_openCount),
                   LogRanks::storage);
    ++m_ranOutCount;
    m_lastRanOutMs = now;
}

qint64 DatabaseConnectionPool::ranOutBurstQuietMs() const
{
    return std::max<qint64>(ranOutBurstQuietMinMs, 2 * qint64(waitLimitMs()));
}

void DatabaseConnectionPool::endRanOutBurst()
{
    Log::error(QStringLiteral("DatabaseConnectionPool: %1 requests found no connection free within %2 ms")
                   .arg(m_ranOutCount)
                   .arg(waitLimitMs()),
               LogRanks::storage);
    m_ranOutCount = 0;
}

void DatabaseConnectionPool::setWaitLimitMs(int ms)
{
    m_waitLimitMs.store(std::max(0, ms));
}

DatabaseConnectionPool::NoWait::NoWait() : m_was(noWaitOnThisThread)
{
    noWaitOnThisThread = true;
}

DatabaseConnectionPool::NoWait::~NoWait()
{
    noWaitOnThisThread = m_was;
}

DatabaseConnectionPool::WaitWatch::WaitWatch() : m_start(ranOutOnThisThread) {}

bool DatabaseConnectionPool::WaitWatch::ranOut() const
{
    return ranOutOnThisThread != m_start;
}

QSqlDatabase DatabaseConnectionPool::openNewConnection(QSqlDatabase& db, const QString& name)
{
    QSqlDatabase opened = isConnectionValid(db, name);
    if (opened.isOpen())
        return opened;
    // A connection that failed to open no longer exists: stop counting it
    // now, so the count always equals the connections that exist.
    std::lock_guard<std::mutex> lock(m_mutex);
    closeConnection(db);
    --m_openCount;
    announceFreed();
    return QSqlDatabase();
}

bool DatabaseConnectionPool::isLostServerError(const QSqlError& error) const
{
    const QString code = error.nativeErrorCode();
    if (DatabaseSettings::instance()->getDatabaseDriverName() == QLatin1String("QMYSQL"))
        return code == QLatin1String("2006") || code == QLatin1String("2013");
    // Under PostgreSQL a lost server shows as a connection error; the
    // connection then also reports itself closed or bad when it comes back.
    return error.type() == QSqlError::ConnectionError;
}

void DatabaseConnectionPool::releaseConnection(QSqlDatabase& db, const QSqlError& lastError, bool sawError)
{
    // Qt keeps reporting a connection open after its server went away (a
    // restart, a killed session). The client library knows once a statement
    // has failed: such a connection is dropped here, and the idle ones are
    // repaired on the next request, so no restart of the server is needed.
    // The connection is still the holder's alone, so the check (one round
    // trip after an error) runs before the lock is taken.
    bool lost = false;
    if (db.isOpen() && db.isValid()) {
        lost = ConnectionHealth::stateOf(db) == ConnectionHealth::State::Lost;
        if (!lost && sawError) {
            QSqlQuery probe(db);
            lost = !probe.exec(QStringLiteral("SELECT 1"));
        }
        if (lost) {
            forgetPreparedStatements(db);
            db.close();
        }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (isLostServerError(lastError) || lost)
        m_reconnect = true;

    if (db.isOpen() && db.isValid()) {
        Log::trace(QStringLiteral("DatabaseConnectionPool: Connection #") + db.connectionName()
                       + QStringLiteral(" returned in the queue"),
                   LogRanks::storage);
        m_idle.append(db);
        db = QSqlDatabase();
        announceFreed();
        return;
    }

    const QString name = db.connectionName();
    // The null handle of a refused or failed request was never counted.
    if (name.isEmpty())
        return;
    // It was open when it was handed out: the driver gave up on it, so the
    // idle ones are likely gone too and are repaired on the next request.
    m_reconnect = true;
    --m_openCount;
    announceFreed();
    forgetPreparedStatements(db);
    Log::trace(QStringLiteral("DatabaseConnectionPool: Closing invalid connection")
                   + QStringLiteral(" #%1. Last error: %2").arg(name, db.lastError().databaseText()),
               LogRanks::storage);
    closeConnection(db);
}

QSharedPointer<PreparedStatements> DatabaseConnectionPool::preparedStatements(const QString& connectionName)
{
    std::lock_guard<std::mutex> lock(m_preparedMutex);
    QSharedPointer<PreparedStatements>& statements = m_prepared[connectionName];
    if (!statements)
        statements = QSharedPointer<PreparedStatements>::create();
    return statements;
}

void DatabaseConnectionPool::forgetPreparedStatements(const QSqlDatabase& db)
{
    // The holder has let go of its share before the connection came back,
    // so this destroys the statements while the connection is still open.
    QSharedPointer<PreparedStatements> statements;
    {
        std::lock_guard<std::mutex> lock(m_preparedMutex);
        statements = m_prepared.take(db.connectionName());
    }
}

QSqlDatabase DatabaseConnectionPool::createDatabaseConnection(const QString& name)
{
    DatabaseSettings* settings = DatabaseSettings::instance();
    QSqlDatabase db = QSqlDatabase::addDatabase(settings->getDatabaseDriverName(), name);
    ++m_openCount;
    if (!db.isValid()) {
        Log::error(QStringLiteral("DatabaseConfiguration: Selected driver: ") + settings->getDatabaseDriverName()
                       + QStringLiteral("; Created connection is invalid: ") + db.lastError().driverText(),
                   LogRanks::storage);
        // Unregistered by the caller, as for a connection that does not open.
        return db;
    }
    db.setDatabaseName(settings->getDatabaseName());
    db.setHostName(settings->getDatabaseHost());
    db.setUserName(settings->getDatabaseUser());
    db.setPassword(settings->getDatabasePass());
    db.setPort(settings->getDatabasePort());
    // MariaDB reports changed rows as affected rows; found rows keep
    // "update, else insert" from inserting a duplicate. Both drivers get a
    // connect time-out so a dead server never blocks the pool for long.
    // A PostgreSQL session runs each statement in its own backend alone:
    // with parallel workers one search thread would take up to three cores
    // of the database server (a filtered scan of every instance does), and
    // a client's share of the search threads would no longer bound the
    // database time it takes.
    if (settings->getDatabaseDriverName() == QLatin1String("QMYSQL"))
        db.setConnectOptions(QStringLiteral("CLIENT_FOUND_ROWS=1;MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_RECONNECT=0"));
    else
        db.setConnectOptions(QStringLiteral("connect_timeout=5;options='-c max_parallel_workers_per_gather=0'"));
    return db;
}

bool DatabaseConnectionPool::softReboot(QList<QSqlDatabase>& connections)
{
    for (QSqlDatabase& db : connections) {
        forgetPreparedStatements(db);
        db.close();
        if (!openDatabase(db)) {
            Log::error(QStringLiteral(
                           "DatabaseConnectionPool: Cannot connect to the database. Check connection with database"),
                       LogRanks::storage);
            Log::error(QStringLiteral("DatabaseConnectionPool: Last error from database: ")
                           + db.lastError().databaseText(),
                       LogRanks::storage);
            Log::error(QStringLiteral("DatabaseConnectionPool: Last error from driver: ") + db.lastError().driverText(),
                       LogRanks::storage);
            return false;
        }
    }
    return true;
}

bool DatabaseConnectionPool::hardReboot(QList<QSqlDatabase>& connections)
{
    for (QSqlDatabase& db : connections) {
        forgetPreparedStatements(db);
        db.close();
    }
    QSqlDatabase db;
    QString name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openCount -= connections.size();
        announceFreed();
        for (QSqlDatabase& closed : connections)
            closeConnection(closed);
        connections.clear();
        name = QString::number(++m_nameCounter);
        db = createDatabaseConnection(name);
    }
    QSqlDatabase opened = openNewConnection(db, name);
    if (!opened.isOpen())
        return false;
    connections.append(opened);
    return true;
}

void DatabaseConnectionPool::dumpTraceInformation()
{
    QStringList global = QSqlDatabase::connectionNames();
    QStringList idle;
    for (const QSqlDatabase& db : m_idle)
        idle << db.connectionName();
    std::sort(global.begin(), global.end());
    std::sort(idle.begin(), idle.end());
    Log::trace(QStringLiteral("DatabaseConnectionPool: Opened connections in global pool: ")
                   + global.join(QStringLiteral(", ")),
               LogRanks::storage);
    Log::trace(QStringLiteral("DatabaseConnectionPool: Opened connections in pool: ") + idle.join(QStringLiteral(", ")),
               LogRanks::storage);
    Log::trace(QStringLiteral("DatabaseConnectionPool: The number of connections in the pool (%1) and the number of "
                              "connections in the global pool (%2)")
                   .arg(m_openCount)
                   .arg(global.size()),
               LogRanks::storage);
}

int DatabaseConnectionPool::openCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCount;
}

int DatabaseConnectionPool::waitingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_waiting.size());
}

int DatabaseConnectionPool::idleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}
