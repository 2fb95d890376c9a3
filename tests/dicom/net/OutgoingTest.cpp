// Outgoing associations, the availability check and the upstream pool,
// against storescp as the peer.
#include "NetTestSupport.h"

#include "dicom/net/AssociationUser.h"
#include "dicom/net/DicomAssociationPool.h"
#include "dicom/net/PeerAvailability.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

namespace {

const QString host = QStringLiteral("127.0.0.1");

// Record of the storescp peer: id 7, no rights, and by default the title PEER, which storescpArgs
// also gives the peer with -aet.
AETitle peerAt(int port, bool tls = false, const QString& title = QStringLiteral("PEER"))
{
    return AETitle(7, title, host, port, tls, 0, DICOM_PEER, QString(), QString(), QString());
}

QStringList storescpArgs(int port, const QString& dir)
{
    // The port goes last. -od puts received files in the test's temporary folder.
    return {"-v", "-aet", "PEER", "--ignore", "-od", dir, QString::number(port)};
}

bool echoOn(T_ASC_Association* association)
{
    // status starts at a non-success value, so a call that fails before filling it is not taken
    // for success. nextMsgID++ gives each request on the association its own message id.
    DIC_US status = 0xFFFF;
    DcmDataset* detail = nullptr;
    const OFCondition condition =
        DIMSE_echoUser(association, association->nextMsgID++, DIMSE_BLOCKING, 10, &status, &detail);
    // The caller owns the status detail the echo may return, so it is freed here.
    delete detail;
    return condition.good() && status == STATUS_Success;
}

int countOf(const QString& text, const QString& what)
{
    return text.count(what);
}

} // namespace

class OutgoingTest : public ::testing::Test
{
protected:
    // openTestLog keeps one file per process, so the suite opens it once. SetUp gives each test
    // fresh settings.
    static void SetUpTestSuite() { NetTest::openTestLog(); }
    void SetUp() override { settings = NetTest::installSettings(); }
    void TearDown() override
    {
        // The pool is a singleton that keeps idle associations. Resetting it, together with the
        // injected clock, stops one test's associations and time from reaching the next test.
        DicomAssociationPool::resetInstance();
        AssociationUser::setClock(nullptr);
    }
    std::shared_ptr<NetTest::TestNetworkSettings> settings;
    QTemporaryDir dir;
};

TEST_F(OutgoingTest, AvailabilityCheckSucceedsAgainstAnAcceptingPeer)
{
    // port(21301) returns the same port on every call in the process, so the peer, its readiness
    // check and the AE record all agree.
    NetTest::PeerProcess peer("storescp", storescpArgs(NetTest::port(21301), dir.path()), NetTest::port(21301));
    ASSERT_TRUE(peer.start());
    const AETitle remote = peerAt(NetTest::port(21301));
    QString text;
    EXPECT_TRUE(DicomUtils::checkForClientAvailability(&remote, text, 5));
    EXPECT_EQ(text, "Success");
    EXPECT_TRUE(DicomUtils::checkForClientAvailability(&remote));
    // The log line must match exactly, including the leading space and the closing "not secure"
    // for a record without TLS.
    EXPECT_TRUE(NetTest::logText().contains(QStringLiteral(" Performing C-ECHO for AE: PEER IP: 127.0.0.1 port: %1 not secure").arg(NetTest::port(21301))));
}

TEST_F(OutgoingTest, AvailabilityCheckReportsARefusingPeer)
{
    NetTest::PeerProcess peer("storescp", QStringList{"--refuse"} + storescpArgs(NetTest::port(21302), dir.path()), NetTest::port(21302));
    ASSERT_TRUE(peer.start());
    const AETitle remote = peerAt(NetTest::port(21302));
    QString text;
    EXPECT_FALSE(DicomUtils::checkForClientAvailability(&remote, text, 5));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, "Success");
    const QString log = NetTest::logText();
    EXPECT_TRUE(log.contains(" Association Rejected: ")) << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains(" C-ECHO failed: " + text));

    // Nothing listening at all.
    const AETitle nobody = peerAt(NetTest::port(21399));
    // Port 21399 is taken through port() but nothing listens on it; the smaller limit keeps the
    // failure short.
    EXPECT_FALSE(DicomUtils::checkForClientAvailability(&nobody, text, 2));
}

TEST_F(OutgoingTest, RejectedBuildLeavesNothingBehindSoTheNextBuildTriesAgain)
{
    NetTest::PeerProcess peer("storescp", QStringList{"--refuse"} + storescpArgs(NetTest::port(21303), dir.path()), NetTest::port(21303));
    ASSERT_TRUE(peer.start());
    const AETitle remote = peerAt(NetTest::port(21303));
    AssociationUser user(EXS_LittleEndianExplicit);
    EXPECT_TRUE(user.build(&remote, UID_LittleEndianExplicitTransferSyntax).bad());
    // A refused build must not keep a half-built association. getAssociation is null, and a second
    // build from the same state fails the same way.
    EXPECT_EQ(user.getAssociation(), nullptr);
    EXPECT_TRUE(user.build(&remote, UID_LittleEndianExplicitTransferSyntax).bad());
}

TEST_F(OutgoingTest, UpstreamPoolReusesOneAssociationAndClosesItAfterIdleTime)
{
    // Forking, so that the two associations of the test can be open at once.
    NetTest::PeerProcess peer("storescp", QStringList{"--fork"} + storescpArgs(NetTest::port(21304), dir.path()), NetTest::port(21304));
    ASSERT_TRUE(peer.start());
    settings->regional = peerAt(NetTest::port(21304));
    settings->regionalEnabledValue = true;
    QDateTime now = QDateTime::currentDateTime();
    // The pool ages idle associations by this clock, so moving now lets time pass without waiting.
    AssociationUser::setClock([&now]() { return now; });

    DicomAssociationPool* pool = DicomAssociationPool::getInstance();
    AssociationUser* first = nullptr;
    // Five borrows one after another, each guard handing its user back at scope end, must all get
    // the same AssociationUser.
    for (int object = 0; object < 5; ++object) {
        AssociationGuard guard(EXS_LittleEndianExplicit);
        ASSERT_TRUE(guard.isValid()) << guard.lastError().text();
        if (!first)
            first = guard.user();
        EXPECT_EQ(guard.user(), first);
        EXPECT_TRUE(echoOn(guard.getAssociation()));
    }
    EXPECT_EQ(pool->idleCount(), 1);

    // Another transfer syntax gets its own association; the first stays idle.
    {
        AssociationGuard other(EXS_LittleEndianImplicit);
        ASSERT_TRUE(other.isValid());
        EXPECT_NE(other.user(), first);
        // While other is borrowed, only the first association is idle; once its guard ends, both
        // are.
        EXPECT_EQ(pool->idleCount(), 1);
    }
    EXPECT_EQ(pool->idleCount(), 2);
    // Exactly two "Association Acknowledged" lines in the peer's output show that six borrows
    // opened only two associations.
    EXPECT_TRUE(TestSupport::waitFor([&]() { return countOf(peer.output(), "Association Acknowledged") == 2; }, 5000))
        << peer.output().toStdString();

    // After 100 seconds of idle time both associations stay, and after 130 both close, so the idle
    // limit lies between the two.
    now = now.addSecs(100);
    pool->closeExpiredAssociation();
    EXPECT_EQ(pool->idleCount(), 2);
    now = now.addSecs(30);
    pool->closeExpiredAssociation();
    EXPECT_EQ(pool->idleCount(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&]() { return countOf(peer.output(), "Association Release") == 2; }, 5000))
        << peer.output().toStdString();
}

TEST_F(OutgoingTest, PoolReportsARefusingUpstreamAndDropsBrokenOrLateAssociations)
{
    NetTest::PeerProcess refusing("storescp", QStringList{"--refuse"} + storescpArgs(NetTest::port(21305), dir.path()), NetTest::port(21305));
    ASSERT_TRUE(refusing.start());
    settings->regional = peerAt(NetTest::port(21305));
    DicomAssociationPool::getInstance();
    {
        AssociationGuard guard(EXS_LittleEndianExplicit);
        // The rejection comes back through lastError as DUL_ASSOCIATIONREJECTED, and the guard
        // holds no association.
        EXPECT_FALSE(guard.isValid());
        EXPECT_EQ(guard.lastError(), DUL_ASSOCIATIONREJECTED);
        EXPECT_EQ(guard.getAssociation(), nullptr);
    }
    EXPECT_EQ(DicomAssociationPool::getInstance()->idleCount(), 0);

    NetTest::PeerProcess accepting("storescp", storescpArgs(NetTest::port(21306), dir.path()), NetTest::port(21306));
    ASSERT_TRUE(accepting.start()) << accepting.output().toStdString();
    settings->regional = peerAt(NetTest::port(21306));
    {
        AssociationGuard guard(EXS_LittleEndianExplicit);
        ASSERT_TRUE(guard.isValid());
        // closeAssociation ends the borrowed association, so the guard turns invalid and nothing
        // goes back to idle.
        guard.closeAssociation();
        EXPECT_FALSE(guard.isValid());
    }
    EXPECT_EQ(DicomAssociationPool::getInstance()->idleCount(), 0);

    // After shut-down has begun nothing is handed out.
    AssociationUser* held = DicomAssociationPool::getInstance()->getAssociation(EXS_LittleEndianExplicit);
    ASSERT_NE(held, nullptr);
    DicomAssociationPool::getInstance()->requestInterruption();
    EXPECT_EQ(DicomAssociationPool::getInstance()->getAssociation(EXS_LittleEndianExplicit), nullptr);
    DicomAssociationPool::getInstance()->releaseAssociation(held);
    EXPECT_EQ(DicomAssociationPool::getInstance()->idleCount(), 0);
}

TEST_F(OutgoingTest, TlsTowardAPeerThatRequiresIt)
{
    NetTest::Certificates certs;
    ASSERT_TRUE(NetTest::makeCertificates(dir.path(), certs));
    NetTest::PeerProcess peer("storescp",
                              QStringList{"+tls", certs.serverKey, certs.serverCert, "+pa", "+cf", certs.clientCert}
                                  + storescpArgs(NetTest::port(21307), dir.path()),
                              NetTest::port(21307));
    ASSERT_TRUE(peer.start());
    // The client side gets its own key pair and trusts only the server certificate, while storescp
    // got the server pair and the client certificate.
    settings->clientKey = certs.clientKey;
    settings->clientCert = certs.clientCert;
    settings->trusted = QStringList{certs.serverCert};
    // An older peer that speaks only the AES profile.
    settings->tlsProfileValue = QStringLiteral("AES");

    const AETitle secure = peerAt(NetTest::port(21307), true);
    QString text;
    EXPECT_TRUE(DicomUtils::checkForClientAvailability(&secure, text, 5)) << text.toStdString();
    // A TLS record logs "secure" where the plain check logs "not secure".
    EXPECT_TRUE(NetTest::logText().contains(QStringLiteral("port: %1 secure").arg(NetTest::port(21307))));

    // Without the client key the layer is not set up and the request fails.
    settings->clientKey = dir.path() + "/missing.key";
    EXPECT_FALSE(DicomUtils::checkForClientAvailability(&secure, text, 5));
    // The expected message puts a space inside each quote around the key path.
    EXPECT_TRUE(NetTest::logText().contains("unable to load private TLS key from ' " + settings->clientKey + " '"));
}

TEST_F(OutgoingTest, RequestTimeOutEndsTheWaitForAPeerThatNeverAnswers)
{
    TestSupport::SilentListener silent;
    ASSERT_TRUE(silent.isListening());
    // With a 3000 ms request time-out, the 20 s bound below separates the configured limit from
    // the socket's own much longer wait.
    settings->dcmConnTimeoutMs = 3000;
    const AETitle remote = peerAt(silent.port());

    AssociationUser user(EXS_LittleEndianExplicit);
    QElapsedTimer elapsed;
    elapsed.start();
    const OFCondition condition = user.build(&remote, UID_LittleEndianExplicitTransferSyntax);
    EXPECT_EQ(condition, DUL_READTIMEOUT) << condition.text();
    EXPECT_EQ(user.getAssociation(), nullptr);
    // Without the time-out the toolkit waits for the socket's own limit
    // (a minute or more).
    EXPECT_LT(elapsed.elapsed(), 20000);
    EXPECT_TRUE(NetTest::logText().contains(" Association Request Failed: "));
}

TEST_F(OutgoingTest, BorrowersOfASilentUpstreamWaitSideBySideNotInTurn)
{
    TestSupport::SilentListener silent;
    ASSERT_TRUE(silent.isListening());
    settings->regional = peerAt(silent.port());
    settings->dcmConnTimeoutMs = 3000;
    DicomAssociationPool* pool = DicomAssociationPool::getInstance();

    constexpr int borrowers = 4;
    std::atomic<int> finished{0};
    std::atomic<int> refused{0};
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < borrowers; ++i) {
        // Each thread borrows from the silent upstream. refused counts only borrowers that ended
        // with an error condition, not those that merely got nothing.
        threads.emplace_back([&]() {
            AssociationGuard guard(EXS_LittleEndianExplicit);
            if (!guard.isValid() && guard.lastError().bad())
                ++refused;
            ++finished;
        });
    }
    // While the builds wait on the peer the pool still answers at once.
    TestSupport::processEvents(300);
    EXPECT_EQ(pool->idleCount(), 0);
    // closeExpiredAssociation must return while the builds still wait, and after 300 ms none of
    // the 3000 ms builds has finished.
    pool->closeExpiredAssociation();
    EXPECT_EQ(finished.load(), 0);
    for (std::thread& thread : threads)
        thread.join();

    // All four builds end with an error once the time-out passes.
    EXPECT_EQ(refused.load(), borrowers);
    // In turn they would need four time-outs; side by side about one.
    EXPECT_LT(elapsed.elapsed(), 2 * 3000 + 1000);
}

TEST_F(OutgoingTest, ResetDuringABuildFreesNothingInUseAndStartsNoNewPool)
{
    TestSupport::SilentListener silent;
    ASSERT_TRUE(silent.isListening());
    settings->regional = peerAt(silent.port());
    settings->dcmConnTimeoutMs = 3000;
    DicomAssociationPool::getInstance();

    std::atomic<bool> finished{false};
    // Written by the borrower thread and read only after join.
    OFCondition borrowerError = EC_Normal;
    std::thread borrower([&]() {
        AssociationGuard guard(EXS_LittleEndianExplicit);
        borrowerError = guard.lastError();
        finished = true;
    });
    TestSupport::processEvents(300);
    // Shut-down does not wait for the borrower's build, and the pool the
    // borrower is in stays alive until it is done.
    DicomAssociationPool::resetInstance();
    EXPECT_FALSE(finished.load());
    // current() is null right after the reset, while the borrower is still inside its build.
    EXPECT_EQ(DicomAssociationPool::current(), nullptr);
    borrower.join();
    EXPECT_TRUE(borrowerError.bad());

    // A borrower that comes after the reset gets nothing and starts nothing.
    AssociationGuard late(EXS_LittleEndianExplicit);
    // An invalid guard with a good condition means no build was tried, and current() staying null
    // shows the late guard created no pool.
    EXPECT_FALSE(late.isValid());
    EXPECT_TRUE(late.lastError().good());
    EXPECT_EQ(DicomAssociationPool::current(), nullptr);
}
