// Peers that send garbage, nothing, or half a PDU must not hold the port or
// a pool thread forever: every wait on them ends with a toolkit time-out.
#include "NetTestSupport.h"

#include "dicom/net/AETitlesCache.h"
#include "dicom/net/StoreService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QtEndian>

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

bool closedByServer(QTcpSocket& socket, int timeoutMs)
{
    return TestSupport::waitFor(
        [&]() {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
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
    ASSERT_TRUE(store.startService(NetTest::port(41201)));
    QTcpSocket garbage;
    garbage.connectToHost(host, NetTest::port(41201));
    ASSERT_TRUE(garbage.waitForConnected(2000));
    garbage.write(QByteArray(64, '\x7f'));
    EXPECT_TRUE(closedByServer(garbage, 30000));
    EXPECT_EQ(NetTest::runTool("echoscu", {"-aet", "STALLER", "-aec", "PACS_Quarvine", host, QString::number(NetTest::port(41201))}).exitCode, 0);
    store.stopService();
}

TEST_F(StallTest, PeerStallingBeforeOrInsideItsRequestIsCutOffAndOthersAreServedAfterwards)
{
    StoreService store(false);
    ASSERT_TRUE(store.startService(NetTest::port(41202)));

    QTcpSocket silent;
    silent.connectToHost(host, NetTest::port(41202));
    ASSERT_TRUE(silent.waitForConnected(2000));
    EXPECT_TRUE(closedByServer(silent, 150000));

    // An A-ASSOCIATE-RQ header announcing 200 bytes, then nothing.
    QTcpSocket halfPdu;
    halfPdu.connectToHost(host, NetTest::port(41202));
    ASSERT_TRUE(halfPdu.waitForConnected(2000));
    halfPdu.write(QByteArray::fromHex("01000000" "00c8" "0001"));
    halfPdu.flush();
    TestSupport::processEvents(200);
    // The request is read on the listener thread: the next peer waits for
    // the read time-out, then is served.
    const auto echo = NetTest::runTool(
        "echoscu", {"-ta", "150", "-aet", "STALLER", "-aec", "PACS_Quarvine", host, QString::number(NetTest::port(41202))}, 200000);
    EXPECT_EQ(echo.exitCode, 0) << echo.output.toStdString();
    EXPECT_TRUE(closedByServer(halfPdu, 150000));
    store.stopService();
}

TEST_F(StallTest, PeerStallingMidPduInsideAnAssociationFreesItsPoolThread)
{
    StoreService store(false);
    ASSERT_TRUE(store.startService(NetTest::port(41203)));

    QTcpSocket peer;
    peer.connectToHost(host, NetTest::port(41203));
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write(associateRequest("PACS_Quarvine", "STALLER"));
    ASSERT_TRUE(TestSupport::waitFor([&]() { return peer.bytesAvailable() >= 6; }, 20000));
    EXPECT_EQ(static_cast<quint8>(peer.read(1).at(0)), 0x02) << "expected A-ASSOCIATE-AC";
    ASSERT_TRUE(TestSupport::waitFor([&]() { return store.server()->activeThreadCount() == 1; }, 5000));

    // A P-DATA-TF header announcing 100 bytes, then nothing.
    peer.write(QByteArray::fromHex("04000000" "0064" "0000"));
    peer.flush();
    EXPECT_TRUE(TestSupport::waitFor([&]() { return store.server()->activeThreadCount() == 0; }, 280000));
    EXPECT_TRUE(NetTest::logText().contains(" can not receive command. Text: "));
    store.stopService();
}
