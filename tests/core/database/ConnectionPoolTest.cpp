#include "core/DatabaseConnectionPool.h"
#include "core/DatabaseSettings.h"
#include "core/Log.h"
#include "core/SqlConnection.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A small limit makes refusals easy to provoke; it must be in the
// environment before the connection settings are first read.
const bool limitSet = qputenv("DB_MAX_CONNECTION", "4");

// Points the connection settings elsewhere for one scope and back after it.
class SettingsOverride
{
public:
    explicit SettingsOverride(const QList<QPair<QByteArray, QByteArray>>& values)
    {
        for (const auto& value : values) {
            m_saved.append({value.first, qgetenv(value.first.constData())});
            qputenv(value.first.constData(), value.second);
        }
        m_loaded = DatabaseSettings::instance()->loadSettings();
    }
    ~SettingsOverride()
    {
        for (const auto& saved : qAsConst(m_saved))
            qputenv(saved.first.constData(), saved.second);
        DatabaseSettings::instance()->loadSettings();
    }
    bool loaded() const { return m_loaded; }

private:
    QList<QPair<QByteArray, QByteArray>> m_saved;
    bool m_loaded = false;
};

class ConnectionPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(limitSet);
        ASSERT_TRUE(TestSupport::hasDatabaseEnvironment());
        ASSERT_TRUE(DatabaseSettings::instance()->settingsIsLoaded());
        Log::setForceConsoleOutput(false);
        Log::setLevel(Log::TRACE);
        ASSERT_TRUE(Log::open(m_logDir.path() + "/test_%1.log", "yyyy-MM-dd"));
    }
    void TearDown() override
    {
        DatabaseConnectionPool::getInstance()->setWaitLimitMs(DatabaseConnectionPool::defaultWaitLimitMs);
        Log::close();
    }

    // Takes every connection the limit allows, so that the next request
    // has to wait for one of them.
    static std::vector<std::unique_ptr<SqlConnection>> holdAll()
    {
        std::vector<std::unique_ptr<SqlConnection>> held;
        for (int i = 0; i < DatabaseSettings::instance()->getMaxConnectionsNumber(); ++i) {
            held.push_back(std::make_unique<SqlConnection>());
            EXPECT_TRUE(held.back()->isOpen());
        }
        return held;
    }

    static bool waitForWaiting(int count)
    {
        for (int i = 0; i < 1000; ++i) {
            if (DatabaseConnectionPool::getInstance()->waitingCount() == count)
                return true;
            QThread::msleep(5);
        }
        return false;
    }

    QString logText() const { return TestSupport::readFile(Log::currentFilePath()); }
    bool isPostgres() const { return DatabaseSettings::instance()->isPostgres(); }

    qint64 backendId(SqlConnection& c)
    {
        QSqlQuery q = c.query();
        EXPECT_TRUE(q.exec(isPostgres() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()"));
        EXPECT_TRUE(q.next());
        return q.value(0).toLongLong();
    }

    // Ends server sessions from another connection, as a server restart or an
    // administrator would.
    // (Through a connection of its own, outside the pool.)
    void killBackends(const std::vector<qint64>& ids)
    {
        DatabaseSettings* s = DatabaseSettings::instance();
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(s->getDatabaseDriverName(), "killer");
            admin.setHostName(s->getDatabaseHost());
            admin.setPort(s->getDatabasePort());
            admin.setDatabaseName(s->getDatabaseName());
            admin.setUserName(s->getDatabaseUser());
            admin.setPassword(s->getDatabasePass());
            ASSERT_TRUE(admin.open()) << admin.lastError().text().toStdString();
            killWith(admin, ids);
            waitUntilGone(admin, ids);
            admin.close();
        }
        QSqlDatabase::removeDatabase("killer");
    }

    void killAllSessions()
    {
        const QString sql = isPostgres()
            ? "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"
            : "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID <> CONNECTION_ID()";
        std::vector<qint64> ids;
        {
            SqlConnection c;
            QSqlQuery q = c.query();
            ASSERT_TRUE(q.exec(sql));
            while (q.next())
                ids.push_back(q.value(0).toLongLong());
        }
        killBackends(ids);
    }

    void killWith(QSqlDatabase& admin, const std::vector<qint64>& ids)
    {
        for (qint64 id : ids) {
            QSqlQuery q(admin);
            if (isPostgres())
                ASSERT_TRUE(q.exec(QString("SELECT pg_terminate_backend(%1)").arg(id))) << q.lastError().text().toStdString();
            else
                ASSERT_TRUE(q.exec(QString("KILL %1").arg(id))) << q.lastError().text().toStdString();
        }
    }

    // A kill returns before the session has ended; a test that goes on at
    // once may still find it alive and meet its end later than it expects.
    void waitUntilGone(QSqlDatabase& admin, const std::vector<qint64>& ids)
    {
        if (ids.empty())
            return;
        QStringList list;
        for (qint64 id : ids)
            list << QString::number(id);
        const QString sql = QString(isPostgres() ? "SELECT COUNT(*) FROM pg_stat_activity WHERE pid IN (%1)"
                                                 : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID IN (%1)")
                                .arg(list.join(','));
        for (int tries = 0; tries < 100; ++tries) {
            QSqlQuery q(admin);
            ASSERT_TRUE(q.exec(sql) && q.next()) << q.lastError().text().toStdString();
            if (q.value(0).toInt() == 0)
                return;
            QThread::msleep(50);
        }
        FAIL() << "killed sessions still alive after 5 s";
    }

    static bool selectOne(SqlConnection& c)
    {
        QSqlQuery q = c.query();
        return q.exec("SELECT 1") && q.next() && q.value(0).toInt() == 1;
    }

    // Holds the idle connections but one, so that the handles taken one
    // after the other from now on all get the same connection.
    std::vector<std::unique_ptr<SqlConnection>> holdIdleButOne()
    {
        std::vector<std::unique_ptr<SqlConnection>> held;
        while (DatabaseConnectionPool::getInstance()->idleCount() > 1)
            held.push_back(std::make_unique<SqlConnection>());
        return held;
    }

    // The value of setting `key` through the kept prepared statement, on a
    // handle of its own; empty when the statement failed.
    static QString preparedValue(const QString& key, QString* connectionName = nullptr)
    {
        SqlConnection c;
        if (connectionName)
            *connectionName = c.name();
        QSqlQuery* q = c.preparedStatement(kPreparedSelect);
        if (!q)
            return QString();
        q->bindValue(":key", key);
        if (!q->exec() || !q->next())
            return QString();
        return q->value(0).toString();
    }

    // Statements prepared on the session of `c` whose text holds `marker`.
    int preparedOnSession(SqlConnection& c, const QString& marker)
    {
        QSqlQuery q = c.query();
        if (isPostgres()) {
            EXPECT_TRUE(q.exec("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE '%" + marker + "%'"));
        } else {
            // MariaDB keeps no list of them; it counts the prepares of the session.
            EXPECT_TRUE(q.exec("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'"));
        }
        EXPECT_TRUE(q.next());
        return q.value(isPostgres() ? 0 : 1).toInt();
    }

    static const QString kPreparedSelect;

    QTemporaryDir m_logDir;
};

const QString ConnectionPoolTest::kPreparedSelect =
    QStringLiteral("SELECT VALUE AS KEPT_PREPARED FROM SETTINGS WHERE PARAM = :key");

TEST_F(ConnectionPoolTest, HandsOutAtMostTheLimitAndNeverDriftsUnderRefusals)
{
    DatabaseConnectionPool* pool = DatabaseConnectionPool::getInstance();
    pool->setWaitLimitMs(20);
    std::vector<std::unique_ptr<SqlConnection>> held = holdAll();
    // Refusals must not lower the count, or a later request would pass the limit.
    for (int i = 0; i < 5; ++i) {
        SqlConnection refused;
        EXPECT_FALSE(refused.isOpen());
    }
    EXPECT_EQ(pool->openCount(), 4);
    EXPECT_TRUE(logText().contains("The application reached max limit for open connections"));

    held.pop_back();
    EXPECT_EQ(pool->idleCount(), 1);
    SqlConnection again;
    EXPECT_TRUE(again.isOpen());
    SqlConnection over;
    EXPECT_FALSE(over.isOpen());
    EXPECT_EQ(pool->openCount(), 4);
}

// A request that finds every connection held waits for one to come back,
// and the requests waiting are served in the order they came.
TEST_F(ConnectionPoolTest, FullPoolServesWaitingRequestsInArrivalOrderAsConnectionsComeBack)
{
    DatabaseConnectionPool* pool = DatabaseConnectionPool::getInstance();
    pool->setWaitLimitMs(30000);
    std::vector<std::unique_ptr<SqlConnection>> held = holdAll();

    std::atomic<int> servedOrder{0};
    std::atomic<int> firstServedAs{0};
    std::atomic<int> secondServedAs{0};
    std::atomic<bool> firstOpen{false};
    std::atomic<bool> secondOpen{false};
    std::atomic<bool> releaseFirst{false};
    std::atomic<bool> firstRanOut{true};
    std::thread first([&] {
        const DatabaseConnectionPool::WaitWatch watch;
        SqlConnection connection;
        firstServedAs = ++servedOrder;
        firstOpen = connection.isOpen() && selectOne(connection);
        firstRanOut = watch.ranOut();
        while (!releaseFirst)
            QThread::msleep(5);
    });
    ASSERT_TRUE(waitForWaiting(1));
    std::thread second([&] {
        SqlConnection connection;
        secondServedAs = ++servedOrder;
        secondOpen = connection.isOpen() && selectOne(connection);
    });
    ASSERT_TRUE(waitForWaiting(2));

    // One connection comes back: the first in line takes it, the second
    // keeps waiting rather than failing.
    held.pop_back();
    ASSERT_TRUE(waitForWaiting(1));
    QThread::msleep(100);
    EXPECT_EQ(firstServedAs.load(), 1);
    EXPECT_EQ(secondServedAs.load(), 0);
    EXPECT_EQ(pool->openCount(), 4);

    releaseFirst = true;
    first.join();
    second.join();
    EXPECT_TRUE(firstOpen.load());
    EXPECT_FALSE(firstRanOut.load());
    EXPECT_EQ(secondServedAs.load(), 2);
    EXPECT_TRUE(secondOpen.load());
    EXPECT_EQ(pool->openCount(), 4);
    EXPECT_FALSE(logText().contains("No connection came free"));
}

// Work that may as well not run (a count begun ahead of its request) takes
// a connection only when one is free at once: it never waits in line
// before the requests, and its going without is no wait that ran out.
TEST_F(ConnectionPoolTest, WorkThatNeedNotRunTakesOnlyAConnectionFreeAtOnce)
{
    DatabaseConnectionPool* pool = DatabaseConnectionPool::getInstance();
    pool->setWaitLimitMs(30000);
    std::vector<std::unique_ptr<SqlConnection>> held = holdAll();
    {
        const DatabaseConnectionPool::NoWait noWait;
        const DatabaseConnectionPool::WaitWatch watch;
        QElapsedTimer elapsed;
        elapsed.start();
        SqlConnection none;
        EXPECT_FALSE(none.isOpen());
        EXPECT_LT(elapsed.elapsed(), 10000) << "it waited for a connection";
        EXPECT_FALSE(watch.ranOut());
        EXPECT_EQ(pool->waitingCount(), 0);

        held.pop_back();
        SqlConnection free;
        EXPECT_TRUE(free.isOpen() && selectOne(free));
    }
    // Out of its scope, requests on this thread wait again.
    held.push_back(std::make_unique<SqlConnection>());
    ASSERT_TRUE(held.back()->isOpen());
    std::thread giveBack([&] {
        QThread::msleep(200);
        held.pop_back();
    });
    SqlConnection waited;
    giveBack.join();
    EXPECT_TRUE(waited.isOpen());
    EXPECT_FALSE(logText().contains("No connection came free"));
}

// Past the wait limit a request fails, its thread knows why (so that the
// peer is told "busy" rather than "failed"), and a burst of such failures
// is logged once.
TEST_F(ConnectionPoolTest, WaitPastTheLimitFailsAsBusyAndABurstIsLoggedOnce)
{
    DatabaseConnectionPool* pool = DatabaseConnectionPool::getInstance();
    pool->setWaitLimitMs(300);
    // A burst ends after twice the limit without a refusal, and never
    // sooner than a second: whatever earlier tests left has ended then.
    QThread::msleep(1100);
    std::vector<std::unique_ptr<SqlConnection>> held = holdAll();

    // One request on this thread, given back at once: whether it had a
    // connection, whether its wait ran out, and how long it took.
    struct Outcome
    {
        bool open;
        bool ranOut;
        qint64 ms;
    };
    const auto request = [] {
        const DatabaseConnectionPool::WaitWatch watch;
        QElapsedTimer elapsed;
        elapsed.start();
        SqlConnection connection;
        return Outcome{connection.isOpen(), watch.ranOut(), elapsed.elapsed()};
    };

    const DatabaseConnectionPool::WaitWatch otherThread;
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            const Outcome refused = request();
            EXPECT_FALSE(refused.open);
            EXPECT_TRUE(refused.ranOut);
            EXPECT_GE(refused.ms, 290);
        }
    });
    waiter.join();
    EXPECT_FALSE(otherThread.ranOut());
    EXPECT_EQ(pool->waitingCount(), 0);
    EXPECT_EQ(logText().count("No connection came free within 300 ms"), 1);

    // Once a connection is back, requests are served at once again.
    held.pop_back();
    const Outcome served = request();
    EXPECT_TRUE(served.open);
    EXPECT_FALSE(served.ranOut);
    EXPECT_LT(served.ms, 290);
    EXPECT_EQ(pool->openCount(), 4);

    // The count of the burst is logged once it has ended.
    held.clear();
    QThread::msleep(1100);
    SqlConnection afterTheBurst;
    EXPECT_TRUE(afterTheBurst.isOpen());
    EXPECT_TRUE(logText().contains("3 requests found no connection free within 300 ms")) << logText().toStdString();
}

TEST_F(ConnectionPoolTest, UnreachableServerCostsParallelRequestsOneConnectTimeNotOneEach)
{
    TestSupport::SilentListener blackhole;
    ASSERT_TRUE(blackhole.isListening());
    DatabaseConnectionPool* pool = DatabaseConnectionPool::getInstance();
    // Every request below must open a connection of its own.
    std::vector<std::unique_ptr<SqlConnection>> held;
    while (pool->idleCount() > 0)
        held.push_back(std::make_unique<SqlConnection>());
    const int openBefore = pool->openCount();

    constexpr int requests = 4;
    QElapsedTimer elapsed;
    {
        SettingsOverride unreachable({{"DB_ADDRESS", "127.0.0.1"},
                                      {"DB_PORT", QByteArray::number(blackhole.port())},
                                      {"DB_MAX_CONNECTION", "20"}});
        ASSERT_TRUE(unreachable.loaded());
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        elapsed.start();
        for (int i = 0; i < requests; ++i) {
            threads.emplace_back([&]() {
                SqlConnection connection;
                if (!connection.isOpen())
                    ++refused;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(refused.load(), requests);
    }
    // The connect time-out is 5 s: one after another they would need 20 s.
    EXPECT_LT(elapsed.elapsed(), 2 * 5000 + 2000);
    EXPECT_EQ(pool->openCount(), openBefore);
    EXPECT_TRUE(logText().contains("DatabaseConnectionPool: Unable to connect to the database. Last error: "));

    held.clear();
    SqlConnection after;
    ASSERT_TRUE(after.isOpen());
    EXPECT_TRUE(selectOne(after));
}

TEST_F(ConnectionPoolTest, ReturnedConnectionsAreReusedInQueueOrder)
{
    DatabaseConnectionPool* pool = DatabaseConnectionPool::getInstance();
    // Empty the queue first so the order below is the pool's own.
    std::vector<std::unique_ptr<SqlConnection>> held;
    while (pool->idleCount() > 0)
        held.push_back(std::make_unique<SqlConnection>());
    while (held.size() < 2)
        held.push_back(std::make_unique<SqlConnection>());
    const QString returnedFirst = held[1]->name();
    const QString returnedSecond = held[0]->name();
    held[1].reset();
    held[0].reset();

    SqlConnection next;
    EXPECT_EQ(next.name(), returnedFirst);
    EXPECT_TRUE(logText().contains("DatabaseConnectionPool: Connection #" + returnedFirst + " get from the queue"));
    EXPECT_TRUE(selectOne(next));
    SqlConnection after;
    EXPECT_EQ(after.name(), returnedSecond);
}

TEST_F(ConnectionPoolTest, RecoversAfterEveryServerSessionWasKilled)
{
    {
        SqlConnection a;
        SqlConnection b;
        ASSERT_TRUE(a.isOpen() && b.isOpen());
    }
    // What a database restart does to the pool: every session is gone.
    killAllSessions();

    // The first use of a dead idle connection may fail; from then on the pool
    // must hand out working connections without a restart of the server.
    int failures = 0;
    for (int i = 0; i < 6; ++i) {
        SqlConnection c;
        if (!c.isOpen() || !selectOne(c))
            ++failures;
        else
            EXPECT_LE(failures, 1) << "attempt " << i;
    }
    EXPECT_LE(failures, 1) << logText().toStdString();
    SqlConnection last;
    EXPECT_TRUE(selectOne(last));
}

// A search thread takes one backend of the database server, never more:
// PostgreSQL sessions plan no parallel workers, also those the pool opens
// again after the server ended every session.
TEST_F(ConnectionPoolTest, PostgresSessionsPlanNoParallelWorkersAlsoAfterReconnecting)
{
    if (!isPostgres())
        GTEST_SKIP() << "MariaDB runs a statement on one thread";
    const auto workersPerGather = [] {
        SqlConnection c;
        QSqlQuery q = c.query();
        return c.isOpen() && q.exec("SHOW max_parallel_workers_per_gather") && q.next() ? q.value(0).toString()
                                                                                        : QString();
    };
    EXPECT_EQ(workersPerGather(), "0");
    killAllSessions();
    QString reopened;
    for (int i = 0; i < 3 && reopened.isEmpty(); ++i)
        reopened = workersPerGather();
    EXPECT_EQ(reopened, "0");
}

TEST_F(ConnectionPoolTest, ConnectionKilledWhileHeldIsDroppedOnReturn)
{
    qint64 id = 0;
    auto held = std::make_unique<SqlConnection>();
    ASSERT_TRUE(held->isOpen());
    id = backendId(*held);
    killBackends({id});
    QSqlQuery q;
    EXPECT_FALSE(executeSql("SELECT 1", "probing", SqlBindings{}, q, QSharedPointer<SqlConnection>(held.release()),
                            -1, LogRanks::storage));
    SqlConnection next;
    ASSERT_TRUE(next.isOpen());
    EXPECT_TRUE(selectOne(next));
    EXPECT_NE(backendId(next), id);
}

TEST_F(ConnectionPoolTest, DestroyingAHandleRollsBackItsTransaction)
{
    {
        auto c = QSharedPointer<SqlConnection>::create();
        ASSERT_TRUE(c->startTransaction());
        QSqlQuery q;
        ASSERT_TRUE(executeSql("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, :value)", "insert",
                               SqlBindings{{":key", "test/rollback"}, {":value", "1"}}, q, c, -1, LogRanks::storage));
    }
    EXPECT_TRUE(logText().contains(QRegularExpression("Rollback transaction in connection #\\d+ is success")));
    QSqlQuery q;
    ASSERT_TRUE(executeSql("SELECT VALUE FROM SETTINGS WHERE PARAM = ?", "select", std::vector<QVariant>{"test/rollback"},
                           q, nullptr, -1, LogRanks::storage));
    EXPECT_FALSE(q.next());
}

TEST_F(ConnectionPoolTest, CommitKeepsRowsAndTransactionCallsOutsideATransactionAreHarmless)
{
    auto c = QSharedPointer<SqlConnection>::create();
    EXPECT_FALSE(c->commitTransaction());
    EXPECT_TRUE(c->rollbackTransaction());
    ASSERT_TRUE(c->startTransaction());
    QSqlQuery q;
    ASSERT_TRUE(executeSql("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)", "insert",
                           std::vector<QVariant>{"test/commit", "yes"}, q, c, -1, LogRanks::storage));
    ASSERT_TRUE(c->commitTransaction());
    c.reset();
    ASSERT_TRUE(executeSql("SELECT VALUE FROM SETTINGS WHERE PARAM = :p", "select", SqlBindings{{":p", "test/commit"}}, q,
                           nullptr, -1, LogRanks::storage));
    ASSERT_TRUE(q.next()) << "rows are readable after the call's own handle went back to the pool";
    EXPECT_EQ(q.value(0).toString(), "yes");
}

TEST_F(ConnectionPoolTest, FailedStatementsAreLoggedInTheFixedForm)
{
    QSqlQuery q;
    EXPECT_FALSE(executeSql("SELEC broken FROM", "testing bad sql", SqlBindings{}, q, nullptr, 5, LogRanks::wado));
    EXPECT_TRUE(logText().contains(QRegularExpression(
        "\\[ERROR\\] WADO Module: \\[5\\] Error during testing bad sql\\. Can not (prepare|execute) query \\([\\s\\S]+\\)")))
        << logText().toStdString();
    EXPECT_FALSE(executeSql("SELECT * FROM NO_SUCH_TABLE", "testing missing table", std::vector<QVariant>{}, q, nullptr,
                            -1, LogRanks::storage));
    EXPECT_TRUE(logText().contains(QRegularExpression(
        "Error during testing missing table\\. Can not (prepare|execute) query \\([\\s\\S]*(no_such_table|NO_SUCH_TABLE)[\\s\\S]*\\)")))
        << logText().toStdString();
}

TEST_F(ConnectionPoolTest, ValuesAreBoundNeverSpliced)
{
    const QString hostile = "x'); DROP TABLE SETTINGS; --\\ %_";
    QSqlQuery q;
    ASSERT_TRUE(executeSql("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, :value)", "insert",
                           SqlBindings{{":key", "test/hostile"}, {":value", hostile}}, q, nullptr, -1, LogRanks::storage));
    ASSERT_TRUE(executeSql("SELECT VALUE FROM SETTINGS WHERE PARAM = :key", "select", SqlBindings{{":key", "test/hostile"}},
                           q, nullptr, -1, LogRanks::storage));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), hostile);
}

TEST_F(ConnectionPoolTest, KeptStatementIsPreparedOncePerConnectionAndRebound)
{
    for (const char* key : {"test/kept1", "test/kept2", "test/kept3"}) {
        QSqlQuery q;
        ASSERT_TRUE(executeSql("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, :key)", "insert",
                               SqlBindings{{":key", key}}, q, nullptr, -1, LogRanks::storage));
    }
    auto held = holdIdleButOne();
    QString first;
    int preparesBefore = 0;
    {
        SqlConnection c;
        first = c.name();
        preparesBefore = preparedOnSession(c, "KEPT_PREPARED");
    }
    // Three holders one after the other on the same connection, each with
    // its own value bound to the same statement.
    for (const char* key : {"test/kept1", "test/kept2", "test/kept3"}) {
        QString name;
        EXPECT_EQ(preparedValue(key, &name), key);
        EXPECT_EQ(name, first);
    }
    SqlConnection c;
    ASSERT_EQ(c.name(), first);
    EXPECT_EQ(preparedOnSession(c, "KEPT_PREPARED") - (isPostgres() ? 0 : preparesBefore), 1);
    // The kept statement's result does not stand in the way of the next
    // statement on the connection.
    EXPECT_TRUE(selectOne(c));
}

TEST_F(ConnectionPoolTest, KeptStatementFailingOnceIsPreparedAgain)
{
    auto c = QSharedPointer<SqlConnection>::create();
    const QString insert = "INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, 'v')";
    ASSERT_TRUE(executePreparedSql(insert, "insert", SqlBindings{{":key", "test/once"}}, c, -1, LogRanks::storage));
    EXPECT_FALSE(executePreparedSql(insert, "insert", SqlBindings{{":key", "test/once"}}, c, -1, LogRanks::storage));
    EXPECT_TRUE(executePreparedSql(insert, "insert", SqlBindings{{":key", "test/twice"}}, c, -1, LogRanks::storage))
        << logText().toStdString();
    c.reset();
    EXPECT_EQ(preparedValue("test/twice"), "v");
}

TEST_F(ConnectionPoolTest, KeptStatementsGoWithASessionThatWasLost)
{
    {
        QSqlQuery q;
        ASSERT_TRUE(executeSql("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('test/lost', 'here')", "insert",
                               SqlBindings{}, q, nullptr, -1, LogRanks::storage));
    }
    ASSERT_EQ(preparedValue("test/lost"), "here");
    killAllSessions();
    // The first use of a dead connection may fail; after that the pool has
    // opened new sessions, which know nothing of the old statements, so a
    // statement kept from before must not be executed there again.
    int failures = 0;
    for (int i = 0; i < 6; ++i) {
        if (preparedValue("test/lost") != "here")
            ++failures;
    }
    EXPECT_LE(failures, 1) << logText().toStdString();
    EXPECT_EQ(preparedValue("test/lost"), "here");
}

TEST_F(ConnectionPoolTest, VaryingKeptStatementsAreBoundedTheOneUsedLongestAgoGoingFirst)
{
    auto held = holdIdleButOne();
    const int bound = int(SqlConnection::kVaryingStatements);
    const auto text = [](int n) {
        return QStringLiteral("SELECT VALUE AS KEPT_VARYING_%1 FROM SETTINGS WHERE PARAM = :key").arg(n);
    };
    // Whether running text `n` on the connection needed a new prepare.
    const auto preparedAnew = [&](int n) {
        SqlConnection c;
        const bool keptBefore = preparedOnSession(c, QStringLiteral("KEPT_VARYING_%1 FROM").arg(n)) > 0;
        const int preparesBefore = preparedOnSession(c, QStringLiteral("KEPT_VARYING"));
        QSqlQuery* q = c.preparedVaryingStatement(text(n));
        EXPECT_NE(q, nullptr);
        if (!q)
            return false;
        q->bindValue(":key", "none");
        EXPECT_TRUE(q->exec()) << q->lastError().text().toStdString();
        // PostgreSQL lists the session's statements; MariaDB counts the
        // session's prepares.
        return isPostgres() ? !keptBefore : preparedOnSession(c, QStringLiteral("KEPT_VARYING")) > preparesBefore;
    };
    for (int n = 0; n < bound; ++n)
        EXPECT_TRUE(preparedAnew(n)) << n;
    EXPECT_FALSE(preparedAnew(0)) << "kept, and now the latest used";
    EXPECT_TRUE(preparedAnew(bound)) << "one more than the bound";
    EXPECT_FALSE(preparedAnew(0)) << "still kept";
    EXPECT_TRUE(preparedAnew(1)) << "the one used longest ago was dropped";
    if (isPostgres()) {
        SqlConnection c;
        EXPECT_EQ(preparedOnSession(c, QStringLiteral("KEPT_VARYING")), bound) << "dropped ones are deallocated";
    }
}

// The statements that run for every stored instance: on MariaDB they go
// through the client library without Qt's reset before each execution, and
// must behave as the driver's statements do on both databases.
TEST_F(ConnectionPoolTest, KeptSqlReportsRowsAndValuesAsTheDriverDoes)
{
    auto held = holdIdleButOne();
    auto c = QSharedPointer<SqlConnection>::create();
    const auto resets = [&] {
        QSqlQuery q = c->query();
        EXPECT_TRUE(q.exec("SHOW SESSION STATUS LIKE 'Com_stmt_reset'"));
        EXPECT_TRUE(q.next());
        return q.value(1).toInt();
    };
    const int resetsBefore = isPostgres() ? 0 : resets();
    const QString insert = "INSERT INTO SETTINGS (PARAM, VALUE) SELECT :key, :value "
                           "FROM (SELECT 1 AS ONE_ROW) one_row WHERE :wanted = 1 AND ':wanted' <> ''";
    const QString hostile = "x'); DROP TABLE SETTINGS; -- :value \\ %_";
    struct Case
    {
        const char* key;
        QVariant value;
        int wanted;
        qint64 affected;
    };
    const std::vector<Case> cases = {
        {"test/kept-a", hostile, 1, 1},
        {"test/kept-b", "skipped", 0, 0},
        {"test/kept-c", QVariant(QVariant::String), 1, 1},
        {"test/kept-d", QString::fromUtf8("Müller^Zoë"), 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        qint64 affected = -1;
        ASSERT_TRUE(executeKeptSql(insert, "kept insert",
                                   SqlBindings{{":key", k.key}, {":value", k.value}, {":wanted", k.wanted}}, c, -1,
                                   LogRanks::storage, &affected))
            << logText().toStdString();
        EXPECT_EQ(affected, k.affected);
    }
    const QString select =
        "SELECT COUNT(*), SUM(CASE WHEN VALUE IS NULL THEN 1 ELSE 0 END), MAX(CASE WHEN VALUE = :value THEN 7 END), "
        "MAX(CASE WHEN VALUE = ':value' THEN 1 END) FROM SETTINGS WHERE PARAM LIKE 'test/kept-%'";
    for (const QVariant& value : {QVariant(hostile), QVariant(QString::fromUtf8("Müller^Zoë"))}) {
        std::vector<qint64> row;
        ASSERT_TRUE(executeKeptSql(select, "kept select", SqlBindings{{":value", value}}, c, -1, LogRanks::storage,
                                   nullptr, &row));
        // Three rows, one NULL value, the bound value found, the quoted
        // placeholder-like text taken as text (no row has it: NULL, read as 0).
        EXPECT_EQ(row, (std::vector<qint64>{3, 1, 7, 0}));
    }
    std::vector<qint64> none;
    ASSERT_TRUE(executeKeptSql("SELECT 1 FROM SETTINGS WHERE PARAM = :key", "kept select", SqlBindings{{":key", "no"}},
                               c, -1, LogRanks::storage, nullptr, &none));
    EXPECT_TRUE(none.empty());
    if (!isPostgres())
        EXPECT_EQ(resets(), resetsBefore) << "the statements went through the driver's reset";

    // A failure is reported and logged; the statement is prepared again for
    // the next use.
    const QString unique = "INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, 'v')";
    qint64 affected = 0;
    ASSERT_TRUE(executeKeptSql(unique, "kept unique", SqlBindings{{":key", "test/kept-once"}}, c, -1,
                               LogRanks::storage, &affected));
    EXPECT_FALSE(executeKeptSql(unique, "kept unique", SqlBindings{{":key", "test/kept-once"}}, c, -1,
                                LogRanks::storage, &affected));
    EXPECT_TRUE(logText().contains("Error during kept unique. Can not execute query (")) << logText().toStdString();
    c.reset();
    c = QSharedPointer<SqlConnection>::create();
    EXPECT_TRUE(executeKeptSql(unique, "kept unique", SqlBindings{{":key", "test/kept-twice"}}, c, -1,
                               LogRanks::storage, &affected))
        << logText().toStdString();
    EXPECT_EQ(affected, 1);
    EXPECT_TRUE(selectOne(*c)) << "the connection is free for the next statement";

    // A session that was lost takes its statements with it.
    c.reset();
    killAllSessions();
    int failures = 0;
    for (int i = 0; i < 4; ++i) {
        auto again = QSharedPointer<SqlConnection>::create();
        std::vector<qint64> row;
        if (!executeKeptSql(select, "kept select", SqlBindings{{":value", hostile}}, again, -1, LogRanks::storage,
                            nullptr, &row)
            || row.empty() || row.front() != 5)
            ++failures;
    }
    EXPECT_LE(failures, 1) << logText().toStdString();
}

} // namespace
