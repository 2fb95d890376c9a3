/*
 * Tests Hl7Connection, which cuts HL7 messages out of a TCP stream between a start byte and an end
 * sequence, writes queued frames and enforces size, time and buffer limits. Link starts a loopback
 * Hl7Server, connects a plain QTcpSocket as the peer and records the accepted connection's
 * receivedMessage, sended and closed signals. Tests feed bytes through the peer and check those
 * records. The limits are static settings shared by every connection, so Limits saves them and
 * puts them back after each test.
 */
#include "hl7/service/Hl7Connection.h"
#include "hl7/service/Hl7Server.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include <vector>

namespace {

// These bytes are both the delimiters the server is given and the bytes the peer frames with.
const QByteArray startByte("\x0b");
const QByteArray endBytes("\x1c\x0d");

QByteArray frame(const QByteArray& body)
{
    return startByte + body + endBytes;
}

// A listener and one peer socket on loopback; the accepted side is an
// Hl7Connection whose messages and write reports are recorded.
struct Link
{
    Hl7Server server{startByte, endBytes, 7, nullptr};
    Hl7ConnectionPtr accepted;
    QTcpSocket peer;
    std::vector<QByteArray> messages;
    std::vector<qint64> sent;
    bool closed = false;

    // Handlers are attached inside receiveConnection before open(), so no message or close from
    // the new connection is missed.
    Link()
    {
        QObject::connect(&server, &Hl7Server::receiveConnection, [this](Hl7ConnectionPtr connection) {
            accepted = connection;
            QObject::connect(accepted.get(), &Hl7Connection::receivedMessage,
                             [this](QByteArray message) { messages.push_back(message); });
            QObject::connect(accepted.get(), &Hl7Connection::sended, [this](qint64 id) { sent.push_back(id); });
            QObject::connect(accepted.get(), &Hl7Connection::closed, [this] { closed = true; });
            accepted->open();
        });
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(peer.waitForConnected(5000));
        // The constructor returns only after the accepted side is open, so tests may call accepted
        // at once.
        EXPECT_TRUE(TestSupport::waitFor([this] { return accepted && accepted->isOpen(); }));
    }

    // The peer is aborted first, and the shared pointer to the accepted side is dropped after it.
    ~Link()
    {
        peer.abort();
        accepted.reset();
    }

    // Writes one chunk and lets the connection read it before the next one.
    void write(const QByteArray& chunk)
    {
        peer.write(chunk);
        peer.waitForBytesWritten(5000);
        // The pause lets the connection read this chunk on its own, so several write calls reach
        // it as separate reads.
        TestSupport::processEvents(150);
    }
};

struct FramingCase
{
    const char* name;
    std::vector<QByteArray> reads;
    std::vector<QByteArray> expected;
};

} // namespace

TEST(Hl7ConnectionTest, CutsMessagesOutOfTheStreamByItsDelimiters)
{
    // Bytes outside a start byte and end sequence are dropped, a frame may span reads, and a
    // second start byte inside a frame is kept as content.
    const std::vector<FramingCase> cases = {
        {"two frames in one read", {frame("MSH|one") + frame("MSH|two")}, {"MSH|one", "MSH|two"}},
        {"one frame across three reads", {startByte + "MSH|par", "t one|", "part two" + endBytes},
         {"MSH|part one|part two"}},
        {"garbage before a frame", {"xyz" + frame("MSH|kept")}, {"MSH|kept"}},
        {"garbage between frames", {frame("MSH|a") + "noise" + frame("MSH|b")}, {"MSH|a", "MSH|b"}},
        {"end sequence before a frame", {"junk" + endBytes + frame("MSH|after")}, {"MSH|after"}},
        {"empty body", {frame("")}, {""}},
        {"second start byte inside a frame", {frame("MSH|" + startByte + "inner")}, {"MSH|" + startByte + "inner"}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        for (const QByteArray& read : c.reads)
            link.write(read);
        // Waits for at least the expected count, then processes events briefly so extra,
        // unexpected messages would also show up.
        ASSERT_TRUE(TestSupport::waitFor([&] { return link.messages.size() >= c.expected.size(); }, 5000));
        TestSupport::processEvents(50);
        EXPECT_EQ(link.messages, c.expected);
    }
}

TEST(Hl7ConnectionTest, StrayBytesWaitForAnEndSequenceAndAreThenDropped)
{
    Link link;
    // Bytes without a start byte produce nothing yet; they are held until an end sequence arrives
    // and are then discarded.
    link.write("abc");
    link.write("def");
    EXPECT_TRUE(link.messages.empty());
    link.write(endBytes + frame("MSH|next"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return !link.messages.empty(); }, 5000));
    EXPECT_EQ(link.messages, std::vector<QByteArray>{"MSH|next"});
}

TEST(Hl7ConnectionTest, ReportsEveryWrittenMessageOnceAndWritesAQueuedIdOnlyOnce)
{
    Link link;
    // An id above 32 bits must come back unchanged.
    const qint64 bigId = 5000000001LL;
    link.accepted->sendData(bigId, frame("MSH|first"));
    // Repeating a non-negative id writes its frame once, but -1 is written every time.
    link.accepted->sendData(bigId, frame("MSH|first"));
    link.accepted->sendData(-1, frame("MSH|unqueued"));
    link.accepted->sendData(-1, frame("MSH|unqueued"));
    const QByteArray expected = frame("MSH|first") + frame("MSH|unqueued") + frame("MSH|unqueued");
    QByteArray received;
    ASSERT_TRUE(TestSupport::waitFor([&] {
        link.peer.waitForReadyRead(20);
        received += link.peer.readAll();
        return received.size() >= expected.size();
    }, 5000));
    TestSupport::processEvents(100);
    EXPECT_EQ(received, expected);
    // Each written message is reported exactly once: bigId once and -1 twice.
    EXPECT_EQ(link.sent, (std::vector<qint64>{bigId, -1, -1}));
}

TEST(Hl7ConnectionTest, SendBeforeOpenWritesNothing)
{
    Hl7Connection connection(startByte, endBytes, nullptr);
    std::vector<qint64> sent;
    QObject::connect(&connection, &Hl7Connection::sended, [&](qint64 id) { sent.push_back(id); });
    connection.sendData(3, frame("MSH|x"));
    // Without an open socket, neither a send nor a byte count produces a sended report.
    connection.handleWritedBytes(100);
    EXPECT_FALSE(connection.isOpen());
    EXPECT_TRUE(sent.empty());
}

TEST(Hl7ConnectionTest, OneWriteCountCoversQueuedMessagesInWriteOrder)
{
    Link link;
    // Fed before the event loop delivers the socket's own counts, which then
    // find nothing left to report.
    link.accepted->sendData(1, QByteArray(10, 'a'));
    link.accepted->sendData(2, QByteArray(20, 'b'));
    // 5 of the 30 queued bytes finish neither message.
    link.accepted->handleWritedBytes(5);
    EXPECT_TRUE(link.sent.empty());
    // 5 + 25 = 30 bytes cover the 10-byte and 20-byte messages, so ids 1 and 2 are reported in
    // write order.
    link.accepted->handleWritedBytes(25);
    EXPECT_EQ(link.sent, (std::vector<qint64>{1, 2}));
    TestSupport::processEvents(200);
    // The socket's own counts arrive later and find the queue empty, so nothing is reported twice.
    EXPECT_EQ(link.sent, (std::vector<qint64>{1, 2}));
}

namespace {

// Sets the connection limits for one test and puts the previous ones back.
struct Limits
{
    int frameTimeout = Hl7Connection::frameTimeout();
    qint64 maxFrame = Hl7Connection::maxFrameSize();
    int idle = Hl7Connection::idleTimeout();
    qint64 unread = Hl7Connection::maxUnreadBytes();
    ~Limits()
    {
        Hl7Connection::setFrameTimeout(frameTimeout);
        Hl7Connection::setMaxFrameSize(maxFrame);
        Hl7Connection::setIdleTimeout(idle);
        Hl7Connection::setMaxUnreadBytes(unread);
    }
};

// Waits for both the closed signal and the peer seeing the disconnect.
bool cutOff(Link& link)
{
    return TestSupport::waitFor([&] { return link.closed; }, 5000)
           && (link.peer.state() == QAbstractSocket::UnconnectedState || link.peer.waitForDisconnected(5000));
}

} // namespace

TEST(Hl7ConnectionTest, FramesAboveTheSizeLimitCloseTheConnection)
{
    Limits limits;
    Hl7Connection::setMaxFrameSize(1000);
    {
        SCOPED_TRACE("a frame that grows past the limit without an end");
        Link link;
        // 600 bytes stay under the 1000-byte limit; the next 600 take the open frame to 1200 and
        // close the connection.
        link.write(startByte + QByteArray(600, 'a'));
        EXPECT_FALSE(link.closed);
        link.write(QByteArray(600, 'b'));
        EXPECT_TRUE(cutOff(link));
        EXPECT_TRUE(link.messages.empty());
    }
    {
        SCOPED_TRACE("a whole frame above the limit in one read");
        Link link;
        link.write(frame(QByteArray(1200, 'c')));
        EXPECT_TRUE(cutOff(link));
        EXPECT_TRUE(link.messages.empty());
    }
    {
        SCOPED_TRACE("a frame at the limit");
        Link link;
        // A body of exactly 1000 bytes is still accepted, so the limit is inclusive.
        link.write(frame(QByteArray(1000, 'd')));
        ASSERT_TRUE(TestSupport::waitFor([&] { return !link.messages.empty(); }, 5000));
        EXPECT_EQ(link.messages.front().size(), 1000);
        EXPECT_FALSE(link.closed);
    }
}

TEST(Hl7ConnectionTest, TheFrameTimeLimitCoversTheWholeFrameNotEachRead)
{
    Limits limits;
    Hl7Connection::setFrameTimeout(700);
    Link link;
    // A byte every 150 ms: each read alone is quick, the frame is not.
    link.write(startByte + "MSH|");
    // Each write pauses about 150 ms, so 12 writes take about 1800 ms, well past the 700 ms
    // allowed for one frame.
    for (int i = 0; i < 12 && !link.closed; ++i)
        link.write("x");
    EXPECT_TRUE(cutOff(link));
    EXPECT_TRUE(link.messages.empty());
}

TEST(Hl7ConnectionTest, IdleConnectionIsClosedButAnActiveOneIsNot)
{
    Limits limits;
    Hl7Connection::setIdleTimeout(800);
    Link idle;
    Link active;
    // Eight writes of about 150 ms each keep this link busy longer than 800 ms in total, but no
    // gap reaches 800 ms.
    for (int i = 0; i < 8; ++i)
        active.write(frame("MSH|" + QByteArray::number(i)));
    EXPECT_TRUE(cutOff(idle));
    EXPECT_FALSE(active.closed);
    EXPECT_EQ(active.messages.size(), 8u);
}

TEST(Hl7ConnectionTest, PeerThatDoesNotReadIsClosedInsteadOfGrowingTheWriteBuffer)
{
    Limits limits;
    Hl7Connection::setMaxUnreadBytes(256 * 1024);
    Link link;
    // A small read buffer on the peer makes the system buffers fill sooner.
    link.peer.setReadBufferSize(1024);
    // The peer reads nothing; once the system's buffers are full our own
    // buffer may hold at most the limit.
    const QByteArray big = frame(QByteArray(1024 * 1024, 'z'));
    for (int i = 0; i < 64 && !link.closed; ++i) {
        // Each frame is over 1 MiB against a 256 KiB limit on unread bytes, so the connection
        // should close well before all 64 are queued.
        link.accepted->sendData(i, big);
        TestSupport::processEvents(20);
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return link.closed; }, 5000));
}

TEST(Hl7ConnectionTest, PeerThatStopsInsideAFrameIsCutOffAfterTheTimeLimit)
{
    const int previous = Hl7Connection::frameTimeout();
    // The old value is restored by hand after the inner scope rather than through Limits.
    Hl7Connection::setFrameTimeout(300);
    {
        Link link;
        Link other;
        link.write(startByte + "MSH|half a fr");
        EXPECT_TRUE(TestSupport::waitFor([&] { return link.closed; }, 5000));
        EXPECT_TRUE(link.peer.state() == QAbstractSocket::UnconnectedState || link.peer.waitForDisconnected(5000));
        // Another peer that finishes its frames is not affected.
        other.write(frame("MSH|whole"));
        // No wait is needed here, since Link::write already processed events long enough for the
        // frame to be read.
        EXPECT_EQ(other.messages, std::vector<QByteArray>{"MSH|whole"});
        EXPECT_FALSE(other.closed);
    }
    Hl7Connection::setFrameTimeout(previous);
}
