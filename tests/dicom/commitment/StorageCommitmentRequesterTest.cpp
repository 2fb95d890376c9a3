// The storage commitment requester against a second server instance (the
// real binary as performer, on the same database), with this test's own
// store service receiving the reports: committed and missing instances,
// and reports that do not come from the peer the request went to.
#include "dicom/net/NetTestSupport.h"

#include "core/SqlConnection.h"
#include "database/archive/DicomObject.h"
#include "dicom/commitment/StorageCommitmentSCU.h"
#include "dicom/net/StoreService.h"
#include "settings/RegionalPacsSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <future>
#include <memory>

namespace {

// The SOP class UID used for every instance in these tests.
const QString ct = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
// stored1 and stored2 are inserted into DICOM_OBJECTS in setup; missing never is, so a request
// naming it cannot be fully committed.
const QString stored1 = QStringLiteral("1.2.826.0.1.3680043.10.50.1.1");
const QString stored2 = QStringLiteral("1.2.826.0.1.3680043.10.50.1.2");
const QString missing = QStringLiteral("1.2.826.0.1.3680043.10.50.1.9");
// Written to the settings table and checked after reload, so the suite fails early if the value
// was not taken up.
constexpr int reportIntervalMs = 8000;

// Opens a fresh connection for each statement and returns false when the connection is closed or
// the statement fails.
bool exec(const QString& sql)
{
    SqlConnection c;
    return c.isOpen() && c->exec(sql);
}

class StorageCommitmentRequester : public ::testing::Test
{
protected:
    // All database rows are written before the performer process starts, so it finds them on the
    // shared database when it comes up.
    static void SetUpTestSuite()
    {
        NetTest::openTestLog();
        localPort = NetTest::port(21751);
        performerPort = NetTest::port(21752);
        dir = std::make_unique<QTemporaryDir>();
        temporary = std::make_unique<QTemporaryDir>();
        const QString setting = QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('%1', '%2')");
        ASSERT_TRUE(exec(setting.arg("dicom/store_service/unsecure/enabled", "true")));
        // The performer's store service listens on performerPort, which is where requests from
        // upstream() are sent.
        ASSERT_TRUE(exec(setting.arg("dicom/store_service/unsecure/port").arg(performerPort)));
        ASSERT_TRUE(exec(setting.arg("dicom/temporary_folder", temporary->path())));
        // The performer admits the requester that it does not know (see
        // the forged-report test), but reports only to configured titles.
        ASSERT_TRUE(exec(setting.arg("dicom/accept_unknown", "true")));
        ASSERT_TRUE(exec(setting.arg("regional_pacs/storage_commitment_interval").arg(reportIntervalMs)));
        // The requester's title, pointing at localPort, is the one configured title the performer
        // reports to, so reports reach this test's StoreService.
        ASSERT_TRUE(exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, "
                                        "RIGHTS, TITLE_TYPE) VALUES ('QV_REQUESTER', 'test', '127.0.0.1', %1, 0, 4, 1)")
                             .arg(localPort)));
        // The stored objects reference this device, which is dir's path; temporary is kept
        // separate.
        ASSERT_TRUE(exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) "
                                        "VALUES ('%1', 1, 1000)")
                             .arg(dir->path())));
        ASSERT_TRUE(exec(QStringLiteral("INSERT INTO DICOM_STUDIES (PID, PATIENT_NAME, STUDY_UID) "
                                        "VALUES ('S1', 'Doe^S', '1.2.826.0.1.3680043.10.50')")));
        // The study's ID read first: on MariaDB a statement that adds series
        // cannot read DICOM_STUDIES, whose modalities its trigger keeps.
        int studyId = 0;
        {
            SqlConnection c;
            ASSERT_TRUE(c.isOpen() && c->exec(QStringLiteral("SELECT ID FROM DICOM_STUDIES")) && c->next());
            studyId = c->value(0).toInt();
        }
        ASSERT_TRUE(exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_MODALITY) "
                                        "VALUES (%1, '1.2.826.0.1.3680043.10.50.1', 'CT')")
                             .arg(studyId)));
        // The cross join yields one row because exactly one series and one device exist, so each
        // UID gets one object.
        for (const QString& uid : {stored1, stored2})
            ASSERT_TRUE(exec(QStringLiteral("INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, "
                                            "STORAGE_DEVICE_ID) SELECT s.ID, '%1', '%2', d.ID FROM DICOM_SERIES s, "
                                            "DICOM_STORAGE_DEVICES d")
                                 .arg(uid, ct)));
        ASSERT_TRUE(RegionalPacsSettings::instance()->reload());
        ASSERT_EQ(RegionalPacsSettings::instance()->regionalStorComTimeInterval(), reportIntervalMs);

        // Set before the performer starts, so its log goes under dir and not into the test's own
        // log.
        qputenv("QUARVINE_LOG_DIR", (dir->path() + "/performer-log").toUtf8());
        performer = std::make_unique<NetTest::PeerProcess>(QStringLiteral(QV_SERVER_BINARY), QStringList(),
                                                            performerPort);
        ASSERT_TRUE(performer->start()) << performer->output().toStdString();
    }

    static void TearDownTestSuite()
    {
        // The performer is stopped first, before the directories it writes to are removed.
        performer.reset();
        dir.reset();
        temporary.reset();
    }

    void SetUp() override
    {
        settings = NetTest::installSettings();
        // Must match the AE_TITLES row, or the performer would not report to this test.
        settings->serverAeTitleValue = QStringLiteral("QV_REQUESTER");
        settings->acceptUnknownValue = true;
        settings->regional = upstream();
        settings->regionalEnabledValue = true;
        // A fresh store service per test, on localPort, receives the reports; TearDown stops it so
        // the next test can bind the port again.
        local = std::make_unique<StoreService>(false);
        ASSERT_TRUE(local->startService(static_cast<unsigned>(localPort)));
    }

    void TearDown() override
    {
        local->stopService();
        local.reset();
    }

    static AETitle upstream()
    {
        // The performer as this side sees it, at performerPort; the sendReport calls below use its
        // title PACS_Quarvine as the genuine caller.
        return AETitle(-1, QStringLiteral("PACS_Quarvine"), QStringLiteral("127.0.0.1"), performerPort, false, 7,
                       DICOM_PEER, QString(), QString(), QString());
    }

    // The Transaction UID of the latest request in the log.
    static QString latestTransactionUid()
    {
        // The whole log is scanned and the last match wins, so earlier tests' requests never hide
        // the newest; with no request logged the result is empty.
        static const QRegularExpression line(
            QStringLiteral("sending N-Action request with transaction UID: ([0-9.]+)"));
        QString uid;
        auto it = line.globalMatch(NetTest::logText());
        while (it.hasNext())
            uid = it.next().captured(1);
        return uid;
    }

    // A report sent to our store service as `callingTitle`, naming both
    // stored instances as committed; returns the tool's output.
    QString sendReport(const QString& callingTitle, const QString& transactionUid)
    {
        // Sent as an event report on localPort under the given calling title and transaction UID,
        // listing stored1 and stored2 with class ct; the caller checks the returned text for a
        // status.
        const NetTest::ToolResult result = NetTest::runTool(
            QStringLiteral(QV_DIMSE_CLIENT),
            {"-aet", callingTitle, "-aec", "QV_REQUESTER", "127.0.0.1", QString::number(localPort), "event", "-c",
             "1.2.840.10008.1.20.1", "-i", "1.2.840.10008.1.20.1.1", "-t", "1", "-k", "TransactionUID=" + transactionUid,
             "-k", "ReferencedSOPSequence[0].ReferencedSOPInstanceUID=" + stored1, "-k",
             "ReferencedSOPSequence[0].ReferencedSOPClassUID=" + ct, "-k",
             "ReferencedSOPSequence[1].ReferencedSOPInstanceUID=" + stored2, "-k",
             "ReferencedSOPSequence[1].ReferencedSOPClassUID=" + ct});
        return result.output;
    }

    // Starts a verification of both stored instances under a calling title
    // that the performer does not report to, and returns once its request
    // is registered.
    std::future<OFCondition> verificationWithoutPerformerReport(const AETitle& peer, QString& transactionUid)
    {
        // The performer does not report to QV_UNLISTED, so the request stays open until a report
        // sent by hand arrives or the requester gives up.
        settings->serverAeTitleValue = QStringLiteral("QV_UNLISTED");
        const QString before = latestTransactionUid();
        // The lambda keeps a reference to peer, so the caller must keep peer alive until it has
        // called get() on the future.
        std::future<OFCondition> result = std::async(std::launch::async, [&peer] {
            StorageCommitmentSCU requester(&peer);
            return requester.verificate(QMap<QString, QString>{{stored1, ct}, {stored2, ct}});
        });
        // Waits up to 20 seconds for a new transaction UID in the log. If none appears,
        // transactionUid keeps the old value, which the tests reject by checking it is not empty.
        EXPECT_TRUE(TestSupport::waitFor([&] { return latestTransactionUid() != before; }, 20000));
        transactionUid = latestTransactionUid();
        return result;
    }

    // The static members are shared by every test in the suite and set up once in SetUpTestSuite.
    static int localPort;
    static int performerPort;
    static std::unique_ptr<QTemporaryDir> dir;
    // Apart from the storage folder, which a temporary folder must never share.
    static std::unique_ptr<QTemporaryDir> temporary;
    static std::unique_ptr<NetTest::PeerProcess> performer;
    std::shared_ptr<NetTest::TestNetworkSettings> settings;
    std::unique_ptr<StoreService> local;
};

int StorageCommitmentRequester::localPort = 0;
int StorageCommitmentRequester::performerPort = 0;
std::unique_ptr<QTemporaryDir> StorageCommitmentRequester::dir;
std::unique_ptr<QTemporaryDir> StorageCommitmentRequester::temporary;
std::unique_ptr<NetTest::PeerProcess> StorageCommitmentRequester::performer;

} // namespace

TEST_F(StorageCommitmentRequester, SucceedsWhenThePeerCommitsEveryInstance)
{
    const AETitle peer = upstream();
    StorageCommitmentSCU requester(&peer);
    // Both instances exist in the performer's database, so the report marks 2 of 2 committed and
    // the request succeeds.
    const OFCondition result = requester.verificate(QMap<QString, QString>{{stored1, ct}, {stored2, ct}});
    EXPECT_TRUE(result.good()) << result.text();
    EXPECT_TRUE(NetTest::logText().contains("StorageCommitmentSCU: committed images (2/2)"));
}

TEST_F(StorageCommitmentRequester, FailsAndNamesTheMissingInstance)
{
    const AETitle peer = upstream();
    StorageCommitmentSCU requester(&peer);
    // One of the two UIDs was never stored, so the result is bad and the log lists that UID as 1
    // of 2 failed.
    const OFCondition result = requester.verificate(QMap<QString, QString>{{stored1, ct}, {missing, ct}});
    EXPECT_TRUE(result.bad());
    EXPECT_TRUE(NetTest::logText().contains("StorageCommitmentSCU: failed images (1/2): " + missing))
        << NetTest::logText().right(3000).toStdString();
}

TEST_F(StorageCommitmentRequester, VectorFormSpeaksTheSameProtocol)
{
    const AETitle peer = upstream();
    DicomObject one;
    one.setSopInstanceUid(stored1);
    one.setSopClassUid(ct);
    DicomObject two;
    two.setSopInstanceUid(stored2);
    two.setSopClassUid(ct);
    StorageCommitmentSCU requester(&peer);
    // The same two instances, passed as DicomObject pointers, must lead to the same successful
    // outcome as the map form.
    EXPECT_TRUE(requester.verificate(QVector<DicomObject*>{&one, &two}).good());
}

TEST_F(StorageCommitmentRequester, IgnoresAReportFromAnotherPeer)
{
    const AETitle peer = upstream();
    // Counts evaluations made so far, since earlier tests in the same log already wrote this line.
    const int evaluatedBefore = NetTest::logText().count("StorageCommitmentSCU: committed images");
    QString transactionUid;
    std::future<OFCondition> verification = verificationWithoutPerformerReport(peer, transactionUid);
    ASSERT_FALSE(transactionUid.isEmpty());

    // The report names the right transaction UID but comes from FORGER instead of the peer asked,
    // so it must be refused with status 0x0110.
    const QString forged = sendReport(QStringLiteral("FORGER"), transactionUid);
    EXPECT_TRUE(forged.contains("status 0x0110")) << forged.toStdString();
    // Since the performer never reports to QV_UNLISTED, no valid report arrives and the request
    // can only end bad.
    EXPECT_TRUE(verification.get().bad()) << "a report from another peer was taken";
    EXPECT_EQ(NetTest::logText().count("StorageCommitmentSCU: committed images"), evaluatedBefore)
        << "the forged report was evaluated";
}

TEST_F(StorageCommitmentRequester, TakesTheSameReportFromThePeerAsked)
{
    const AETitle peer = upstream();
    QString transactionUid;
    std::future<OFCondition> verification = verificationWithoutPerformerReport(peer, transactionUid);
    ASSERT_FALSE(transactionUid.isEmpty());

    // The same report content succeeds when the calling title is the peer's own, which shows the
    // previous test failed on the caller alone.
    const QString answer = sendReport(QStringLiteral("PACS_Quarvine"), transactionUid);
    EXPECT_TRUE(answer.contains("status 0x0000")) << answer.toStdString();
    EXPECT_TRUE(verification.get().good());
}

TEST_F(StorageCommitmentRequester, AnswersAReportForNoWaitingRequestWithAFailure)
{
    // No request is waiting with this transaction UID, so the report is refused and the mismatch
    // is logged.
    const QString answer = sendReport(QStringLiteral("PACS_Quarvine"), QStringLiteral("1.2.826.0.1.3680043.10.59"));
    EXPECT_TRUE(answer.contains("status 0x0110")) << answer.toStdString();
    EXPECT_TRUE(NetTest::logText().contains("Received and sended transaction UID's is not equal"));
}
