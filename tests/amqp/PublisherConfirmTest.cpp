// Publishing across a broker restart, on a RabbitMQ node of this test's own:
// the node is stopped and started again while messages flow, which the node
// the other broker tests share must never see.
#include "BrokerTestClient.h"

#include "amqp/Publisher.h"
#include "support/TestSupport.h"

#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

bool mqctl(const QStringList& arguments)
{
    QProcess p;
    p.start("bash", QStringList{QStringLiteral(QV_SOURCE_ROOT "/scripts/mqctl.sh")} + arguments);
    // Longer than mqctl.sh's own waits for a node that starts slowly.
    return p.waitForFinished(420000) && p.exitCode() == 0;
}

class PublisherConfirmTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        // Read by mqctl.sh and by BrokerTestClient: from here on both mean the
        // private node. Its ports lie beside the shared node's range.
        qputenv("QV_MQ_DIR", s_dir->path().toUtf8());
        qputenv("QV_MQ_PORT", qgetenv("QV_PRIVATE_MQ_PORT").isEmpty() ? "26790" : qgetenv("QV_PRIVATE_MQ_PORT"));
        s_started = mqctl({"start"});
    }
    static void TearDownTestSuite()
    {
        // Also when the start was given up: a slow node may have come up
        // since, and must not outlive the test.
        mqctl({"stop"});
        s_dir.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_started) << "the private RabbitMQ node did not start"; }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static bool s_started;
};

std::unique_ptr<QTemporaryDir> PublisherConfirmTest::s_dir;
bool PublisherConfirmTest::s_started = false;

} // namespace

TEST_F(PublisherConfirmTest, BrokerRestartMidStreamLosesNothingAndDoublesOnlyWhatWasSentAgain)
{
    const QString exchange = "qv.test.confirm", queue = "qv.test.confirm.q";
    {
        BrokerTestClient setup;
        ASSERT_TRUE(setup.isOpen());
        ASSERT_TRUE(setup.declareExchange(exchange));
        ASSERT_TRUE(setup.declareBoundQueue(queue, exchange, "RK"));
    }

    // The sender works as the event manager does: a message counts as sent
    // when publish() says so, otherwise it is tried again a little later. It
    // keeps sending until the broker is back and ten more messages went out,
    // so that the stop falls in the middle of the stream.
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::atomic<bool> restarted{false};
    std::atomic<bool> gaveUp{false};
    // Messages with a failed attempt before the one that went out: a broker
    // that stops between storing a message and confirming it leaves the
    // sender no way to know, so it sends again (nothing may be lost), and
    // such a message may be in the queue twice. Every other one is there once.
    std::mutex retriedMutex;
    std::set<int> retried;
    std::thread sender([&] {
        int afterRestart = 0;
        for (int i = 0; afterRestart < 10; ++i) {
            QElapsedTimer clock;
            clock.start();
            for (;;) {
                Amqp::Publisher publisher(BrokerTestClient::params());
                if (publisher.publish(exchange.toStdString(), QStringLiteral("m%1").arg(i), "RK", "h"))
                    break;
                ++refused;
                {
                    std::lock_guard<std::mutex> lock(retriedMutex);
                    retried.insert(i);
                }
                if (clock.elapsed() > 240000) {
                    gaveUp = true;
                    return;
                }
                QThread::msleep(100);
            }
            ++sent;
            if (restarted)
                ++afterRestart;
            QThread::msleep(20);
        }
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return sent.load() >= 10; }, 60000));
    const bool stopped = BrokerTestClient::ctl({"stop_app"});
    const bool failedMeanwhile = TestSupport::waitFor([&] { return refused.load() > 0; }, 60000);
    const bool startedAgain = BrokerTestClient::ctl({"start_app"});
    restarted = true;
    sender.join();
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(startedAgain);
    EXPECT_TRUE(failedMeanwhile) << "no publish failed while the broker was stopped";
    ASSERT_FALSE(gaveUp.load());
    const int total = sent.load();

    // The queue is durable and the messages persistent: every message is
    // there, and once unless its confirmation was lost in the stop.
    BrokerTestClient reader;
    ASSERT_TRUE(reader.isOpen());
    QMap<QByteArray, int> seen;
    for (;;) {
        const BrokerTestClient::Received r = reader.get(queue, 2000);
        if (!r.ok)
            break;
        ++seen[r.body];
    }
    for (int i = 0; i < total; ++i) {
        const QByteArray body = QByteArray("m") + QByteArray::number(i);
        if (retried.count(i))
            EXPECT_TRUE(seen.value(body) == 1 || seen.value(body) == 2)
                << body.constData() << " (sent again after a failed attempt) is there " << seen.value(body) << " times";
        else
            EXPECT_EQ(seen.value(body), 1) << body.constData();
    }
    EXPECT_EQ(seen.size(), total);
}
