/*
 * Checks the AMQP helpers offline and the publisher and listener against a live broker, reading
 * the Qt log lines they write. A message handler installed for the whole suite turns every log
 * call into a "LEVEL|text" string in a shared list, which each test empties at SetUp and reads
 * back with takeLines. Each fixture opens its own BrokerTestClient to set up exchanges and queues,
 * publish, and read queue counts. Listener handlers run on pool threads and record into a
 * HandlerLog that the test thread polls with TestSupport::waitFor.
 */
#include "BrokerTestClient.h"

#include "amqp/Listener.h"
#include "amqp/Publisher.h"
#include "amqp/Utils.h"
#include "support/TestSupport.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Shared between the test thread and the listener's pool threads, so every access goes through
// g_mutex.
QMutex g_mutex;
QStringList g_lines;

// Maps critical to ERROR, warning to WARN and info to INFO; debug and any other type, fatal
// included, become DEBUG.
void capture(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_mutex);
    g_lines << QStringLiteral("%1|%2").arg(type == QtCriticalMsg ? "ERROR"
                                           : type == QtWarningMsg ? "WARN"
                                           : type == QtInfoMsg    ? "INFO"
                                                                  : "DEBUG",
                                           text);
}

// Returns the lines captured so far and empties the list, so the next call sees only output
// written after this one.
QStringList takeLines()
{
    QMutexLocker lock(&g_mutex);
    QStringList out = g_lines;
    g_lines.clear();
    return out;
}

bool isRandomHash(const QString& text)
{
    return QRegularExpression("^[0-9a-f]{32}$").match(text).hasMatch();
}

class AmqpClientTest : public ::testing::Test
{
protected:
    // One handler serves every test; removing it in TearDownTestSuite restores Qt's default
    // output.
    static void SetUpTestSuite() { qInstallMessageHandler(capture); }
    static void TearDownTestSuite() { qInstallMessageHandler(nullptr); }
    void SetUp() override
    {
        ASSERT_TRUE(broker.isOpen()) << "no broker on QV_MQ_PORT: run scripts/mqctl.sh start";
        // Drops lines left by earlier tests and by the fixture's own connect, so a test's checks
        // see only its own output.
        takeLines();
    }
    // Connects in its constructor; each test gets a fresh connection.
    BrokerTestClient broker;
};

// Collects what the listener hands to its handler, from the pool threads.
struct HandlerLog {
    QMutex mutex;
    QList<QPair<QByteArray, QString>> calls; // body, hash
    // Atomic, so waitFor predicates can poll it without taking the mutex.
    std::atomic<int> count{0};
    void add(const QByteArray& body, const std::string& hash)
    {
        QMutexLocker lock(&mutex);
        calls.append({body, QString::fromStdString(hash)});
        ++count;
    }
    // Counts handler calls per body, which shows whether a message was redelivered or handled more
    // than once.
    int callsOf(const QByteArray& body)
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const auto& c : calls)
            n += c.first == body;
        return n;
    }
};

} // namespace

TEST(AmqpUtils, StatusAndReplyTexts)
{
    EXPECT_EQ(QString("Operation timed out"), Amqp::Utils::printStatus(-13));
    EXPECT_EQ(QString("The connection to the broker has been closed"), Amqp::Utils::printStatus(-7));
    EXPECT_EQ(QString("Internal value"), Amqp::Utils::printStatus(-517));
    EXPECT_EQ(QString(), Amqp::Utils::printStatus(1));

    amqp_rpc_reply_t reply{};
    reply.reply_type = AMQP_RESPONSE_NONE;
    EXPECT_EQ(QString("Missing RPC reply type"), Amqp::Utils::printReplyError(reply));
    reply.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
    // The id is 0x003c0028, which the expected text prints as hex "3c0028".
    reply.reply.id = (60u << 16) | 40u;
    EXPECT_EQ(QString("Unknown server error, method id 3c0028"), Amqp::Utils::printReplyError(reply));
    amqp_channel_close_t close{};
    close.reply_code = 404;
    close.reply_text = amqp_cstring_bytes("NOT_FOUND - no exchange");
    reply.reply.id = AMQP_CHANNEL_CLOSE_METHOD;
    reply.reply.decoded = &close;
    EXPECT_EQ(QString("Server channel error 404, message: NOT_FOUND - no exchange"),
              Amqp::Utils::printReplyError(reply));
}

TEST(AmqpUtils, HashHeaderOrFreshUuid)
{
    amqp_table_entry_t entries[2];
    entries[0].key = amqp_cstring_bytes("other");
    entries[0].value.kind = AMQP_FIELD_KIND_UTF8;
    entries[0].value.value.bytes = amqp_cstring_bytes("x");
    entries[1].key = amqp_cstring_bytes("hash");
    entries[1].value.kind = AMQP_FIELD_KIND_UTF8;
    entries[1].value.value.bytes = amqp_cstring_bytes("abc123");
    amqp_table_t table{2, entries};
    EXPECT_EQ(std::string("abc123"), Amqp::Utils::getHash(table));

    // The lookup must match "hash" exactly: with "Hash" the table falls back to a generated hash,
    // as an empty table does, and the two fallbacks must differ.
    entries[1].key = amqp_cstring_bytes("Hash");
    const QString a = QString::fromStdString(Amqp::Utils::getHash(table));
    const QString b = QString::fromStdString(Amqp::Utils::getHash(amqp_empty_table));
    EXPECT_TRUE(isRandomHash(a)) << a.toStdString();
    EXPECT_TRUE(isRandomHash(b));
    EXPECT_NE(a, b);

    // A "hash" that is not a long string is never read as bytes.
    entries[1].key = amqp_cstring_bytes("hash");
    entries[1].value.kind = AMQP_FIELD_KIND_I32;
    entries[1].value.value.i32 = 7;
    EXPECT_TRUE(isRandomHash(QString::fromStdString(Amqp::Utils::getHash(table))));
}

TEST_F(AmqpClientTest, PublishedMessageCarriesItsProperties)
{
    ASSERT_TRUE(broker.declareExchange("qv.test.publish"));
    ASSERT_TRUE(broker.declareBoundQueue("qv.test.publish.q", "qv.test.publish", "rk"));

    Amqp::Publisher publisher(BrokerTestClient::params());
    // The hash argument must reach the message as its only header, and the non-ASCII body must
    // arrive as UTF-8.
    ASSERT_TRUE(publisher.publish("qv.test.publish", QString::fromUtf8("<a>ü</a>"), "rk", "0123abcd"));

    const auto got = broker.get("qv.test.publish.q");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(QString::fromUtf8("<a>ü</a>").toUtf8(), got.body);
    EXPECT_EQ(QString("text/plain"), got.contentType);
    EXPECT_EQ(2, got.deliveryMode);
    EXPECT_EQ(1, got.headerCount);
    EXPECT_EQ(QString("0123abcd"), got.headers.value("hash"));
    // Exactly these three property flags may be set: content type, delivery mode and headers.
    EXPECT_EQ(quint64(AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_HEADERS_FLAG), got.flags);
}

TEST_F(AmqpClientTest, RefusedLoginIsLoggedWithoutThePassword)
{
    Amqp::ConnectionParams params = BrokerTestClient::params();
    params.password = "not-the-password";
    {
        Amqp::Publisher publisher(params);
        // The publisher is scoped so that its teardown log lines are written before takeLines
        // reads them.
        EXPECT_FALSE(publisher.publish("amq.direct", "x", "rk", "h"));
    }
    const QStringList lines = takeLines();
    ASSERT_GE(lines.size(), 3) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.at(0).startsWith("ERROR|Rabbit login failed: ")) << lines.at(0).toStdString();
    // After the refused login, closing the channel and closing the connection each log one
    // failure.
    EXPECT_TRUE(lines.filter("Closing channel failed").size() == 1);
    EXPECT_TRUE(lines.filter("Closing connection failed").size() == 1);
    // The wrong password must not appear in any captured line.
    EXPECT_TRUE(lines.filter("not-the-password").isEmpty());

    params.port = 1; // nothing listens there
    Amqp::Publisher unreachable(params);
    EXPECT_FALSE(unreachable.publish("amq.direct", "x", "rk", "h"));
    EXPECT_FALSE(takeLines().filter("ERROR|Opening TCP socket failed").isEmpty());
}

TEST_F(AmqpClientTest, ListenerPassesHashAndAcknowledgesHandledMessages)
{
    HandlerLog log;
    auto handler = [&log](long long tag, const QByteArray& body, const std::string& hash) {
        log.add(body, hash);
        return Amqp::MessageHandlerResult{tag, true, QString()};
    };
    // The exchange is declared and the queue recreated, so no messages from an earlier run arrive.
    const TestListener listener = broker.startListener("qv.test.listen", "qv.test.listen.q", "LK", handler);
    ASSERT_TRUE(listener);

    ASSERT_TRUE(broker.publish("qv.test.listen", "LK", "with-hash", "h-1"));
    ASSERT_TRUE(broker.publish("qv.test.listen", "LK", "without-hash"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return log.count.load() == 2; }, 20000));
    {
        QMutexLocker lock(&log.mutex);
        for (const auto& c : log.calls) {
            if (c.first == "with-hash")
                EXPECT_EQ(QString("h-1"), c.second);
            else
                EXPECT_TRUE(isRandomHash(c.second)) << c.second.toStdString();
        }
    }
    // Drained means the acknowledgements reached the broker, not just that the handler ran.
    EXPECT_TRUE(TestSupport::waitFor([&] { return broker.isDrained("qv.test.listen.q"); }, 20000));
    const QStringList lines = takeLines();
    EXPECT_FALSE(lines.filter("DEBUG|Message with delivery tag  1  handled  successfully").isEmpty())
        << lines.join("\n").toStdString();
    listener->stop();
    // No extra calls after stopping: neither message was handed out again.
    EXPECT_EQ(2, log.count.load());
}

TEST_F(AmqpClientTest, FailedMessagesAreRejectedAndTheQueueKeepsFlowing)
{
    HandlerLog log;
    auto handler = [&log](long long tag, const QByteArray& body, const std::string& hash) {
        log.add(body, hash);
        const bool ok = !body.startsWith("bad");
        return Amqp::MessageHandlerResult{tag, ok, ok ? QString() : QString("cannot use " + body)};
    };
    const TestListener listener = broker.startListener("qv.test.reject", "qv.test.reject.q", "RJ", handler);
    ASSERT_TRUE(listener);

    // More failures than the broker hands out unacknowledged at once, then a
    // good message behind them.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(broker.publish("qv.test.reject", "RJ", QByteArray("bad") + QByteArray::number(i)));
    ASSERT_TRUE(broker.publish("qv.test.reject", "RJ", "good"));
    // The good message sits behind ten failures; it is handled only if the rejections free the
    // broker's unacknowledged slots.
    ASSERT_TRUE(TestSupport::waitFor([&] { return log.callsOf("good") == 1; }, 30000));
    ASSERT_TRUE(TestSupport::waitFor([&] { return broker.isDrained("qv.test.reject.q"); }, 20000));
    // Gives late redeliveries and log lines half a second to appear before the listener stops and
    // the counts are taken.
    TestSupport::processEvents(500);
    listener->stop();

    // Rejected, not requeued: each failure was handled exactly once.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(1, log.callsOf(QByteArray("bad") + QByteArray::number(i))) << i;
    EXPECT_EQ(11, log.count.load());
    const QStringList lines = takeLines();
    const QStringList rejected = lines.filter(QRegularExpression(
        "^WARN\\|Message with delivery tag \\d+ rejected without requeue: cannot use bad\\d$"));
    EXPECT_EQ(10, rejected.size()) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter(QRegularExpression("rejected.*good")).isEmpty());
}

TEST_F(AmqpClientTest, AcknowledgementsOfALostConnectionAreNotSentOnTheNewOne)
{
    HandlerLog log;
    std::atomic<bool> gateOpen{false};
    std::atomic<int> entered{0};
    auto handler = [&](long long tag, const QByteArray& body, const std::string& hash) {
        ++entered;
        // Holds each handler for up to 90 s, in 20 ms steps, until the test opens the gate.
        for (int waited = 0; !gateOpen.load() && waited < 90000; waited += 20)
            QThread::msleep(20);
        log.add(body, hash);
        return Amqp::MessageHandlerResult{tag, true, QString()};
    };
    const TestListener listener = broker.startListener("qv.test.restart", "qv.test.restart.q", "RK", handler);
    ASSERT_TRUE(listener);

    // Eight handlers block at the gate, filling the pool. The broker restarts:
    // it hands the same eight out again on the new connection, where they wait
    // for a free pool thread. When the gate opens, the first eight finish for a
    // dead connection: sent on the new channel their acknowledgements would
    // take the place of the redelivered ones, whose own acknowledgements would
    // then name unknown tags and make the broker close the channel.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(broker.publish("qv.test.restart", "RK", QByteArray("m") + QByteArray::number(i)));
    // Eight entries means the pool is full and the last two messages are still waiting.
    ASSERT_TRUE(TestSupport::waitFor([&] { return entered.load() == 8; }, 20000));
    ASSERT_TRUE(BrokerTestClient::ctl({"stop_app"}));
    ASSERT_TRUE(BrokerTestClient::ctl({"start_app"}));
    // Eight unacknowledged messages after the restart means the listener has reconnected and the
    // eight held messages have been delivered again.
    ASSERT_TRUE(TestSupport::waitFor([&] { return BrokerTestClient::unackedCount("qv.test.restart.q") == 8; }, 60000));
    // Discards the restart's log lines; the checks at the end cover only what happens after the
    // gate opens.
    takeLines();
    gateOpen = true;

    // A fresh connection, since the fixture's was opened before the broker restarted.
    BrokerTestClient after;
    ASSERT_TRUE(after.isOpen());
    ASSERT_TRUE(TestSupport::waitFor([&] { return after.isDrained("qv.test.restart.q"); }, 90000));
    // At least once rather than exactly once: the eight held messages run both for the dead
    // connection and again after redelivery.
    for (int i = 0; i < 10; ++i)
        EXPECT_GE(log.callsOf(QByteArray("m") + QByteArray::number(i)), 1) << i;

    // The channel is healthy: a new message is handled once and acknowledged.
    const int before = log.count.load();
    ASSERT_TRUE(after.publish("qv.test.restart", "RK", "final"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return log.callsOf("final") == 1; }, 20000));
    EXPECT_TRUE(TestSupport::waitFor([&] { return BrokerTestClient::unackedCount("qv.test.restart.q") == 0; }, 20000));
    EXPECT_EQ(before + 1, log.count.load());

    // Since the gate opened the connection has stayed up.
    const QStringList lines = takeLines();
    // A reconnect here would mean a stale acknowledgement made the broker close the channel.
    EXPECT_TRUE(lines.filter(QRegularExpression("^INFO\\|Reconnect ")).isEmpty()) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter(QRegularExpression("^(WARN|ERROR)")).isEmpty()) << lines.join("\n").toStdString();
    listener->stop();
}
