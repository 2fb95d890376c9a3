// Peers that send garbage, nothing, half a PDU or a byte now and then must
// not hold the port, other peers or a pool thread: every wait on a peer has
// its deadline, and a stop ends every connection.
#include "NetTestSupport.h"

#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/StoreService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString host = QStringLiteral("127.0.0.1");

QByteArray uidItem(quint8 type, const QByteArray& uid)
{
    QByteArray item;
    item.append(char(type)).append('\0');
    quint16 length = qToBigEndian<quint16>(static_cast<quint16>(uid.size()));
    item.append(reinterpret_cast<const char*>(&length), 2).append(uid);
    return item;
}

QByteArray padded(const QByteArray& title)
{
    return title.leftJustified(16, ' ', true);
}

// A minimal A-ASSOCIATE-RQ proposing Verification in Implicit VR Little Endian.
QByteArray associateRequest(const QByteArray& called, const QByteArray& calling)
{
    QByteArray context;
    context.append(char(1)).append('\0').append('\0').append('\0');
    context.append(uidItem(0x30, "1.2.840.10008.1.1")).append(uidItem(0x40, "1.2.840.10008.1.2"));
    QByteArray contextItem;
    contextItem.append(char(0x20)).append('\0');
    quint16 contextLength = qToBigEndian<quint16>(static_cast<quint16>(context.size()));
    contextItem.append(reinterpret_cast<const char*>(&contextLength), 2).append(context);

    QByteArray maxLength = QByteArray::fromHex("5100000400004000");
    QByteArray userInfo;
    userInfo.append(char(0x50)).append('\0');
    quint16 userLength = qToBigEndian<quint16>(static_cast<quint16>(maxLength.size()));
    userInfo.append(reinterpret_cast<const char*>(&userLength), 2).append(maxLength);

    QByteArray body;
    body.append(QByteArray::fromHex("00010000"));
    body.append(padded(called)).append(padded(calling)).append(QByteArray(32, '\0'));
    body.append(uidItem(0x10, "1.2.840.10008.3.1.1.1")).append(contextItem).append(userInfo);

    QByteArray pdu;
    pdu.append(char(0x01)).append('\0');
    quint32 length = qToBigEndian<quint32>(static_cast<quint32>(body.size()));
    pdu.append(reinterpret_cast<const char*>(&length), 4).append(body);
    return pdu;
}

// P-DATA-TF carrying one PDV.
QByteArray dataPdu(quint8 contextId, quint8 control, const QByteArray& data)
{
    QByteArray pdv;
    quint32 pdvLength = qToBigEndian<quint32>(static_cast<quint32>(data.size() + 2));
    pdv.append(reinterpret_cast<const char*>(&pdvLength), 4).append(char(contextId)).append(char(control)).append(data);
    QByteArray pdu;
    pdu.append(char(0x04)).append('\0');
    quint32 length = qToBigEndian<quint32>(static_cast<quint32>(pdv.size()));
    pdu.append(reinterpret_cast<const char*>(&length), 4).append(pdv);
    return pdu;
}

// The command set of a C-ECHO-RQ, implicit VR little endian.
QByteArray echoCommandSet()
{
    auto element = [](quint16 element, const QByteArray& value) {
        QByteArray bytes(4, '\0');
        qToLittleEndian<quint16>(element, reinterpret_cast<uchar*>(bytes.data()) + 2);
        QByteArray length(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(value.size()), reinterpret_cast<uchar*>(length.data()));
        return bytes + length + value;
    };
    auto us = [](quint16 value) {
        QByteArray bytes(2, '\0');
        qToLittleEndian<quint16>(value, reinterpret_cast<uchar*>(bytes.data()));
        return bytes;
    };
    const QByteArray rest = element(0x0002, QByteArray("1.2.840.10008.1.1", 18)) + element(0x0100, us(0x0030))
        + element(0x0110, us(1)) + element(0x0800, us(0x0101));
    QByteArray groupLength(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(rest.size()), reinterpret_cast<uchar*>(groupLength.data()));
    return element(0x0000, groupLength) + rest;
}

bool closedByServer(QTcpSocket& socket, int timeoutMs)
{
    return TestSupport::waitFor(
        [&]() {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

// A socket to the port, connected or failed.
std::unique_ptr<QTcpSocket> connectTo(int port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, static_cast<quint16>(port));
    socket->waitForConnected(2000);
    return socket;
}

// A socket to the port from a local address of our choice.
std::unique_ptr<QTcpSocket> connectFrom(const QString& source, int port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(source));
    socket->connectToHost(host, static_cast<quint16>(port));
    socket->waitForConnected(2000);
    return socket;
}

// Opens an association as STALLER and reads the A-ASSOCIATE-AC.
bool associate(QTcpSocket& socket)
{
    socket.write(associateRequest("PACS_Quarvine", "STALLER"));
    socket.flush();
    if (!TestSupport::waitFor([&]() { return socket.bytesAvailable() >= 6; }, 10000))
        return false;
    const QByteArray header = socket.peek(6);
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(header.constData()) + 2);
    TestSupport::waitFor([&]() { return socket.bytesAvailable() >= 6 + qint64(length); }, 10000);
    return socket.read(6 + length).startsWith(char(0x02));
}

QStringList echoArgs(int port)
{
    // A modality that gives up after a few seconds without an answer.
    return {"-to", "5", "-ta", "5", "-td", "5", "-aet", "STALLER", "-aec", "PACS_Quarvine", host, QString::number(port)};
}

} // namespace

class StallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        NetTest::openTestLog();
        AETitlesCache::getInstance()->pushAeTitle(QSharedPointer<AETitle>::create(
            31, "STALLER", host, 104, false, 0, DICOM_PEER, QString(), QString(), QString()));
    }
    void SetUp() override { settings = NetTest::installSettings(); }
    std::shared_ptr<NetTest::TestNetworkSettings> settings;
};

TEST_F(StallTest, GarbageIsDroppedAndTheNextPeerIsServed)
{
    StoreService store(false);
    ASSERT_TRUE(store.startService(NetTest::port(21201)));
    QTcpSocket garbage;
    garbage.connectToHost(host, NetTest::port(21201));
    ASSERT_TRUE(garbage.waitForConnected(2000));
    garbage.write(QByteArray(64, '\x7f'));
    EXPECT_TRUE(closedByServer(garbage, 10000));
    EXPECT_EQ(NetTest::runTool("echoscu", echoArgs(NetTest::port(21201))).exitCode, 0);
    store.stopService();
}

TEST_F(StallTest, SilentAndHalfSentRequestsDelayNobodyAndAreCutOffOnTheirOwnDeadline)
{
    QTemporaryDir dir;
    NetTest::Certificates certs;
    ASSERT_TRUE(NetTest::useServerCertificates(*settings, dir.path(), certs));

    const struct
    {
        bool secure;
        int port;
        QByteArray halfSent; // a header that announces more than follows
        QStringList echoPrefix;
    } cases[] = {
        {false, NetTest::port(21202), QByteArray::fromHex("01000000" "00c8" "0001"), {}},
        // On the TLS port the handshake is what stalls: a record of 512 bytes, 2 sent.
        {true, NetTest::port(21203), QByteArray::fromHex("1603010200" "0100"),
         {"+tls", certs.clientKey, certs.clientCert, "+cf", certs.serverCert}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secure ? "TLS port" : "plain port");
        const QString cutLine =
            QStringLiteral("cutting off the connection from  127.0.0.1 :  no complete association request within 10 s");
        const int cutsBefore = NetTest::logText().count(cutLine);
        StoreService store(c.secure);
        ASSERT_TRUE(store.startService(c.port));

        std::vector<std::unique_ptr<QTcpSocket>> stalled;
        for (int i = 0; i < 6; ++i)
            stalled.push_back(connectTo(c.port));
        stalled.push_back(connectTo(c.port));
        stalled.back()->write(c.halfSent);
        stalled.back()->flush();
        for (const auto& socket : stalled)
            ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);
        TestSupport::processEvents(200);

        // The modality's own time-outs are the bound: it is answered while
        // all seven wait.
        const auto echo = NetTest::runTool("echoscu", c.echoPrefix + echoArgs(c.port));
        EXPECT_EQ(echo.exitCode, 0) << echo.output.toStdString();
        EXPECT_TRUE(std::all_of(stalled.begin(), stalled.end(), [](const std::unique_ptr<QTcpSocket>& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        })) << "a stalled connection was closed before its own deadline";

        // Each one is closed when its own request time is up, whatever it does.
        for (const auto& socket : stalled)
            EXPECT_TRUE(closedByServer(*socket, 30000));
        EXPECT_EQ(NetTest::logText().count(cutLine) - cutsBefore, 7);
        EXPECT_TRUE(TestSupport::waitFor([&]() { return store.server()->openConnectionCount() == 0; }, 15000));
        store.stopService();
    }
}

TEST_F(StallTest, FloodOfRejectedPeersThatStayConnectedIsClosedAndAModalityIsServedMeanwhile)
{
    StoreService store(false);
    const int port = NetTest::port(21204);
    ASSERT_TRUE(store.startService(port));

    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 300; ++i) {
        flood.push_back(connectTo(port));
        ASSERT_EQ(flood.back()->state(), QAbstractSocket::ConnectedState) << i;
        flood.back()->write(associateRequest("PACS_Quarvine", "NOBODY"));
        flood.back()->flush();
    }
    const auto echo = NetTest::runTool("echoscu", echoArgs(port));
    EXPECT_EQ(echo.exitCode, 0) << echo.output.toStdString();

    // None of them hangs up; the server answers each with A-ASSOCIATE-RJ and
    // closes the connection itself.
    std::vector<QByteArray> answers(flood.size());
    const bool allClosed = TestSupport::waitFor(
        [&]() {
            bool closed = true;
            for (size_t i = 0; i < flood.size(); ++i) {
                answers[i] += flood[i]->readAll();
                closed = closed && flood[i]->state() == QAbstractSocket::UnconnectedState;
            }
            return closed;
        },
        60000);
    EXPECT_TRUE(allClosed);
    const auto rejected = std::count_if(answers.begin(), answers.end(), [](const QByteArray& answer) {
        // A-ASSOCIATE-RJ, permanent, service user, calling AE title not recognised.
        return answer == QByteArray::fromHex("03000000000400010103");
    });
    EXPECT_EQ(rejected, 300);
    EXPECT_TRUE(TestSupport::waitFor([&]() { return store.server()->activeThreadCount() == 0; }, 15000));
    store.stopService();
}

TEST_F(StallTest, ConnectionsWithoutAnAssociationAreCappedPerAddressAndInTotal)
{
    Dicom::ConnectionLimits limits;
    limits.unassociatedPerAddress = 3;
    limits.unassociatedTotal = 5;
    const int port = NetTest::port(21208);
    StoreService store(false);
    store.server()->setConnectionLimits(limits);
    ASSERT_TRUE(store.startService(port));
    const QString logBefore = NetTest::logText();
    auto logged = [&](const QString& line) { return NetTest::logText().mid(logBefore.size()).count(line); };

    // Strangers: three from one address are kept, the fourth is closed at
    // once; two more from another address fill the total, so its third goes.
    const struct
    {
        const char* source;
        int opened;
        int kept;
        const char* reason;
    } cases[] = {
        {"127.0.0.3", 4, 3, "too many connections without an association from this address"},
        {"127.0.0.2", 3, 2, "too many connections without an association"},
    };
    std::vector<std::unique_ptr<QTcpSocket>> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        for (int i = 0; i < c.opened; ++i) {
            auto socket = connectFrom(c.source, port);
            ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);
            if (i < c.kept) {
                // The server has taken it before the next one comes, so that
                // the order of arrival is the order of opening.
                kept.push_back(std::move(socket));
                ASSERT_TRUE(TestSupport::waitFor(
                    [&]() { return store.server()->openConnectionCount() == int(kept.size()); }, 15000));
            } else {
                // Well inside the 10 s that a kept one may wait.
                EXPECT_TRUE(closedByServer(*socket, 5000)) << "connection " << i + 1 << " was kept";
            }
        }
        const QString line = QStringLiteral("refusing connections from  %1 :  %2").arg(c.source, c.reason);
        EXPECT_TRUE(TestSupport::waitFor([&]() { return logged(line) == 1; }, 15000)) << line.toStdString();
    }
    for (const auto& socket : kept)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

    // The configured peer's address is not refused: a silent connection from
    // it takes the place of the oldest waiting one of the address that holds
    // the most (127.0.0.3), and the peer's association works meanwhile.
    auto fromPeer = connectFrom(host, port);
    ASSERT_EQ(fromPeer->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(closedByServer(*kept.front(), 5000)) << "the oldest stranger kept its place";
    EXPECT_FALSE(closedByServer(*fromPeer, 500));
    EXPECT_EQ(NetTest::runTool("echoscu", echoArgs(port)).exitCode, 0);
    // echoscu's own connection may have had to make room too.
    EXPECT_GE(logged(QStringLiteral("its place went to a connection from a configured peer")), 1);
    EXPECT_EQ(logged(QStringLiteral("refusing connections from  127.0.0.1")), 0);

    // Once the peers that hold the places hang up, the strangers are served
    // again; each burst of refusals ends with its count.
    kept.clear();
    fromPeer.reset();
    EXPECT_TRUE(TestSupport::waitFor([&]() { return store.server()->openConnectionCount() == 0; }, 15000));
    auto again = connectFrom("127.0.0.3", port);
    EXPECT_FALSE(closedByServer(*again, 500));
    again.reset();
    for (const char* source : {"127.0.0.3", "127.0.0.2"}) {
        const QString line = QStringLiteral("refused  1  connections from  %1").arg(source);
        EXPECT_TRUE(TestSupport::waitFor([&]() { return logged(line) == 1; }, 30000)) << line.toStdString();
    }
    store.stopService();
}

TEST_F(StallTest, EveryWaitInsideAnAssociationHasItsDeadline)
{
    Dicom::ConnectionLimits limits;
    // Far enough apart that a busy machine's late tick is not taken for the
    // wrong limit.
    limits.pduGapSeconds = 3;
    limits.pduSeconds = 4;
    limits.commandSeconds = 8;

    // What the peer does once it is associated, then every half second until
    // the server cuts it off.
    const QByteArray command = echoCommandSet();
    using Tick = std::function<QByteArray(int)>;
    const struct
    {
        const char* name;
        QByteArray first;
        Tick everyTick;
        const char* logged;
    } cases[] = {
        {"stays idle", {}, nullptr, "no PDU within 3 s"},
        {"sends half a PDU", QByteArray::fromHex("04000000" "0064" "0000"), nullptr, "a PDU not complete within 4 s"},
        {"trickles a PDU a byte at a time", QByteArray::fromHex("04000000" "0064"),
         [](int) { return QByteArray(1, '\0'); }, "a PDU not complete within 4 s"},
        // Each PDU is whole and well within the gap (fragments are even-sized);
        // the command is not.
        {"trickles a command in two-byte fragments", {},
         [&command](int tick) { return dataPdu(1, 0x01, command.mid(2 * tick, 2)); },
         "a command not complete within 8 s"},
    };
    const int port = NetTest::port(21205);
    StoreService store(false);
    store.server()->setConnectionLimits(limits);
    ASSERT_TRUE(store.startService(port));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = QStringLiteral("cutting off the connection from  127.0.0.1 :  ") + c.logged;
        const int cutsBefore = NetTest::logText().count(line);
        auto peer = connectTo(port);
        ASSERT_TRUE(associate(*peer));
        peer->write(c.first);
        peer->flush();
        bool closed = false;
        for (int tick = 0; tick < 60 && !closed; ++tick) {
            closed = closedByServer(*peer, 500);
            if (!closed && c.everyTick) {
                peer->write(c.everyTick(tick));
                peer->flush();
            }
        }
        EXPECT_TRUE(closed);
        EXPECT_EQ(NetTest::logText().count(line) - cutsBefore, 1) << NetTest::logText().toStdString();
        EXPECT_TRUE(TestSupport::waitFor([&]() { return store.server()->activeThreadCount() == 0; }, 15000));
    }
    // The cuts cost nobody else: the port still serves.
    EXPECT_EQ(NetTest::runTool("echoscu", echoArgs(port)).exitCode, 0);
    store.stopService();
}

TEST_F(StallTest, PeerThatPausesBetweenCommandsWithinTheGapIsNotCutOff)
{
    // Pauses longer than the PDU and command limits but shorter than the gap:
    // only a wait for the next PDU may count against the gap.
    Dicom::ConnectionLimits limits;
    limits.pduGapSeconds = 10;
    limits.pduSeconds = 1;
    limits.commandSeconds = 1;
    const int port = NetTest::port(21207);
    StoreService store(false);
    store.server()->setConnectionLimits(limits);
    ASSERT_TRUE(store.startService(port));

    const QString anyCut = QStringLiteral("cutting off the connection from ");
    const int cutsBefore = NetTest::logText().count(anyCut);
    AssociationUser user("STALLER", EXS_LittleEndianExplicit);
    const AETitle server(-1, "PACS_Quarvine", host, port, false, 0, DICOM_PEER, "", "", "");
    ASSERT_TRUE(user.build(&server, UID_LittleEndianExplicitTransferSyntax).good());
    T_ASC_Association* association = user.getAssociation();
    for (int round = 0; round < 3; ++round) {
        if (round > 0)
            TestSupport::processEvents(2500);
        DIC_US status = 0xFFFF;
        DcmDataset* detail = nullptr;
        const OFCondition echoed =
            DIMSE_echoUser(association, association->nextMsgID++, DIMSE_BLOCKING, 10, &status, &detail);
        delete detail;
        EXPECT_TRUE(echoed.good()) << "round " << round << ": " << echoed.text();
        EXPECT_EQ(status, 0x0000) << "round " << round;
    }
    EXPECT_EQ(NetTest::logText().count(anyCut), cutsBefore);
    store.stopService();
}

TEST_F(StallTest, StopEndsOpenAssociationsAndWaitingConnectionsWithinSeconds)
{
    const int port = NetTest::port(21206);
    auto store = std::make_unique<StoreService>(false);
    ASSERT_TRUE(store->startService(port));

    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(connectTo(port));
        ASSERT_TRUE(associate(*peers.back()));
    }
    peers.push_back(connectTo(port)); // silent
    peers.push_back(connectTo(port));
    peers.back()->write(QByteArray::fromHex("01000000" "00c8" "0001"));
    peers.back()->flush();
    // The associations hold a thread each; the silent and the half-sent
    // request wait on the listener.
    ASSERT_TRUE(TestSupport::waitFor([&]() { return store->server()->activeThreadCount() == 3; }, 15000));
    ASSERT_TRUE(TestSupport::waitFor([&]() { return store->server()->openConnectionCount() == 5; }, 15000));

    QElapsedTimer stopping;
    stopping.start();
    store->stopService();
    store.reset();
    // The quiet associations would otherwise hold the stop for a minute.
    EXPECT_LT(stopping.elapsed(), 30000);
    for (const auto& peer : peers)
        EXPECT_TRUE(closedByServer(*peer, 15000));
}
