// The association server and the DICOM services, run inside the test binary
// and spoken to with DCMTK's command-line tools.
#include "NetTestSupport.h"

#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/MWLService.h"
#include "dicom/net/Server.h"
#include "dicom/net/StoreService.h"
#include "dicom/net/UPSService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QDir>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using NetTest::runTool;

namespace {

// Loopback address that the tools connect to and that the peers in SetUpTestSuite are configured
// with; a title configured for another address is refused even when its name matches.
const QString host = QStringLiteral("127.0.0.1");
// Called AE title that every client in these tests uses; the server compares it case-sensitively,
// as the lowercase variant in the rejection test shows.
const QString ourAe = QStringLiteral("PACS_Quarvine");

// Builds a configured peer at host with port 104 and the given rights value; the tests show that
// rights 0 allows only echo and rights 1 allows find but not store or N-ACTION.
QSharedPointer<AETitle> localPeer(int id, const QString& title, int rights)
{
    return QSharedPointer<AETitle>::create(id, title, host, 104, false, rights, DICOM_PEER, QString(), QString(),
                                           QString());
}

// A service of type T started on a port, stopped and deleted with the scope.
template <typename T>
struct RunningService
{
    // The secure flag goes to T's constructor before the port is opened; the result of
    // startService is kept in started, so each test asserts it before it talks to the port.
    explicit RunningService(int port, bool secure = false) : service(secure)
    {
        started = service.startService(static_cast<unsigned>(port));
    }
    // Stops the service even when the start failed, so a test that expects a failed start still
    // cleans up.
    ~RunningService() { service.stopService(); }
    T service;
    bool started = false;
};

class ServerTest : public ::testing::Test
{
protected:
    // Runs once for the suite: it opens the log that the tests search with logText and fills the
    // singleton AETitlesCache, so these titles stay configured for every test that runs later in
    // the process.
    static void SetUpTestSuite()
    {
        NetTest::openTestLog();
        AETitlesCache* cache = AETitlesCache::getInstance();
        cache->pushAeTitle(localPeer(1, "ECHO_ONLY", 0));
        cache->pushAeTitle(localPeer(2, "FINDER", 1));
        cache->pushAeTitle(localPeer(3, "STORER", 4));
        cache->pushAeTitle(QSharedPointer<AETitle>::create(4, "ELSEWHERE", "10.255.255.1", 104, false, 15,
                                                           DICOM_PEER, QString(), QString(), QString()));
    }
    // Each test gets fresh settings, so a test can change acceptUnknownValue, regional or
    // serverKey without affecting the next one.
    void SetUp() override { settings = NetTest::installSettings(); }

    std::shared_ptr<NetTest::TestNetworkSettings> settings;
};

// Command-line arguments shared by the DCMTK tools: calling title after -aet, called title after
// -aec, then host and port.
QStringList echoArgs(const QString& callingAe, const QString& calledAe, int port)
{
    return {"-aet", callingAe, "-aec", calledAe, host, QString::number(port)};
}

// Counts non-overlapping regex matches, e.g. three "Status: 0x124\)" lines in storescu output give
// 3; the pattern is a regex, so callers escape the parenthesis.
int countMatches(const QString& text, const QString& pattern)
{
    int count = 0;
    auto it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Writes img1.dcm to imgN.dcm, each with its own instance UID ending in its index; a file that
// fails to write is left out of the list, so callers check its size.
QStringList writeFiles(const QString& dir, int count)
{
    QStringList files;
    for (int i = 1; i <= count; ++i) {
        const QString path = QStringLiteral("%1/img%2.dcm").arg(dir).arg(i);
        if (NetTest::writeTestDicomFile(path, QStringLiteral("1.2.826.0.1.3680043.9.7433.2.%1").arg(i)))
            files << path;
    }
    return files;
}

} // namespace

TEST_F(ServerTest, EchoFromConfiguredAeSucceedsOnEveryServiceAndAssociationsAreNumbered)
{
    RunningService<StoreService> store(NetTest::port(21001));
    RunningService<MWLService> mwl(NetTest::port(21002));
    RunningService<UPSService> ups(NetTest::port(21003));
    ASSERT_TRUE(store.started && mwl.started && ups.started);

    // g_lastConnectionID rises by one for each accepted association, so three echoes to three
    // different services must raise it by exactly 3.
    const int before = Dicom::g_lastConnectionID.load();
    for (int port : {NetTest::port(21001), NetTest::port(21002), NetTest::port(21003)}) {
        const auto result = runTool("echoscu", echoArgs("ECHO_ONLY", ourAe, port));
        EXPECT_EQ(result.exitCode, 0) << port << ": " << result.output.toStdString();
    }
    EXPECT_EQ(Dicom::g_lastConnectionID.load(), before + 3);
    const QString log = NetTest::logText();
    // The log numbers each association with its connection ID, so connections before+1 to before+3
    // must each have logged one C-Echo request.
    for (int n = before + 1; n <= before + 3; ++n)
        EXPECT_TRUE(log.contains(QStringLiteral("DicomConnection # %1  command:  C-Echo request").arg(n)))
            << "connection " << n;
    // Startup also logs the service name and listen port, here checked for the UPS service.
    EXPECT_TRUE(log.contains(QStringLiteral("\"UPS Service\"  listen port  %1").arg(NetTest::port(21003))));
}

TEST_F(ServerTest, WrongCalledOrUnknownCallingAeIsRejectedWithItsReason)
{
    RunningService<StoreService> store(NetTest::port(21004));
    ASSERT_TRUE(store.started);
    // Snapshot used after the rejections below to show that a refused association does not consume
    // a connection number.
    const int before = Dicom::g_lastConnectionID.load();

    // Case matters in the called AE title.
    auto wrongCalled = runTool("echoscu", echoArgs("ECHO_ONLY", "pacs_quarvine", NetTest::port(21004)));
    EXPECT_NE(wrongCalled.exitCode, 0);
    EXPECT_TRUE(wrongCalled.output.contains("Called AE Title Not Recognized")) << wrongCalled.output.toStdString();

    auto unknownCalling = runTool("echoscu", echoArgs("NOBODY", ourAe, NetTest::port(21004)));
    EXPECT_NE(unknownCalling.exitCode, 0);
    EXPECT_TRUE(unknownCalling.output.contains("Calling AE Title Not Recognized"))
        << unknownCalling.output.toStdString();

    // Configured, but for another host.
    EXPECT_NE(runTool("echoscu", echoArgs("ELSEWHERE", ourAe, NetTest::port(21004))).exitCode, 0);

    // Rejected associations take no connection number.
    EXPECT_EQ(Dicom::g_lastConnectionID.load(), before);
    const QString log = NetTest::logText();
    // The received title is logged with a space on each side of it.
    EXPECT_TRUE(log.contains("Incoming DICOM Association rejected: Called AE Title mismatch. Received: ' pacs_quarvine '"));
    EXPECT_TRUE(log.contains(" Store Service can not find calling \"NOBODY\". Association will be rejected"));

    // Unknown callers come in once the setting says so; the importer always does.
    settings->acceptUnknownValue = true;
    // acceptUnknownValue is reset right after the check so that the dcm_import call below is
    // tested with unknown callers refused.
    EXPECT_EQ(runTool("echoscu", echoArgs("NOBODY", ourAe, NetTest::port(21004))).exitCode, 0);
    settings->acceptUnknownValue = false;
    EXPECT_EQ(runTool("echoscu", echoArgs("dcm_import", ourAe, NetTest::port(21004))).exitCode, 0);
}

TEST_F(ServerTest, UpstreamArchiveAeIsAdmittedOnlyWhileEnabled)
{
    RunningService<StoreService> store(NetTest::port(21005));
    ASSERT_TRUE(store.started);
    // The upstream archive title comes from the settings, not from the cache; with the same entry,
    // only regionalEnabledValue decides whether the echo is admitted.
    settings->regional = AETitle(-1, "AE_DEFAULT", host, 3000, false, 7, DICOM_PEER, "", "", "");
    settings->regionalEnabledValue = false;
    EXPECT_NE(runTool("echoscu", echoArgs("AE_DEFAULT", ourAe, NetTest::port(21005))).exitCode, 0);
    settings->regionalEnabledValue = true;
    EXPECT_EQ(runTool("echoscu", echoArgs("AE_DEFAULT", ourAe, NetTest::port(21005))).exitCode, 0);
}

TEST_F(ServerTest, FindWithoutFindRightIsRefusedNotAuthorized)
{
    RunningService<StoreService> store(NetTest::port(21006));
    ASSERT_TRUE(store.started);
    // ECHO_ONLY has no find right, so the C-FIND is answered with status 0x0124 (refused, not
    // authorized), which findscu prints as "Status: 0x124)".
    const auto result = runTool("findscu", {"-v", "-S", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientID=X", "-aet",
                                            "ECHO_ONLY", "-aec", ourAe, host, QString::number(NetTest::port(21006))});
    EXPECT_TRUE(result.output.contains("Status: 0x124)")) << result.output.toStdString();
    EXPECT_TRUE(NetTest::logText().contains(" Store Service command C-Find request is not allowed for ECHO_ONLY"));
}

TEST_F(ServerTest, StoreWithoutStoreRightIsRefusedForEachFileOnOneAssociation)
{
    RunningService<StoreService> store(NetTest::port(21007));
    ASSERT_TRUE(store.started);
    QTemporaryDir dir;
    const QStringList files = writeFiles(dir.path(), 3);
    ASSERT_EQ(files.size(), 3);

    const int before = Dicom::g_lastConnectionID.load();
    // The three file paths are appended after the host and port, so storescu sends all of them in
    // one run.
    const auto result = runTool("storescu", QStringList{"-v", "-nh", "-aet", "FINDER", "-aec", ourAe, host, QString::number(NetTest::port(21007))} + files);
    // One refusal per file: each C-STORE is answered on its own instead of the association being
    // dropped after the first.
    EXPECT_EQ(countMatches(result.output, "Status: 0x124\\)"), 3) << result.output.toStdString();
    // All three went over the one association: the refusals did not end it.
    EXPECT_EQ(Dicom::g_lastConnectionID.load(), before + 1);
    EXPECT_EQ(countMatches(NetTest::logText(),
                           QStringLiteral("DicomConnection # %1  command:  C-Store request").arg(before + 1)),
              3);
}

TEST_F(ServerTest, StorageContextsAreAcceptedOnTheStorePortOnly)
{
    // The worklist and UPS ports would refuse every C-STORE: a peer must
    // learn that from the negotiation, not from a refusal per instance.
    RunningService<StoreService> store(NetTest::port(21009));
    RunningService<MWLService> mwl(NetTest::port(21010));
    RunningService<UPSService> ups(NetTest::port(21008));
    ASSERT_TRUE(store.started && mwl.started && ups.started);
    // Only Secondary Capture is proposed, so the accepted context for that class is the only thing
    // the check depends on.
    QStringList secondaryCapture{UID_SecondaryCaptureImageStorage};
    // Pairs the transfer syntax enum that AssociationUser takes with the UID that build takes, so
    // both name the same syntax.
    const struct
    {
        E_TransferSyntax syntax;
        const char* uid;
    } syntaxes[] = {{EXS_LittleEndianImplicit, UID_LittleEndianImplicitTransferSyntax},
                    {EXS_JPEGProcess1, UID_JPEGProcess1TransferSyntax}};
    for (const auto& syntax : syntaxes) {
        for (int port : {NetTest::port(21009), NetTest::port(21010), NetTest::port(21008)}) {
            SCOPED_TRACE(QStringLiteral("port %1, %2").arg(port).arg(syntax.uid).toStdString());
            AssociationUser user("ECHO_ONLY", syntax.syntax);
            user.setAcceptableSopClasses(secondaryCapture);
            // Rights are 0 in this description of the server side; the entry is used only for its
            // title, host and port.
            const AETitle remote(-1, ourAe, host, port, false, 0, DICOM_PEER, QString(), QString(), QString());
            // A peer that accepts none of the proposed contexts still gives an association.
            ASSERT_TRUE(user.build(&remote, syntax.uid).good());
            // A context ID of 0 means the server did not accept any context for Secondary Capture
            // on this port.
            const T_ASC_PresentationContextID accepted =
                ASC_findAcceptedPresentationContextID(user.getAssociation(), UID_SecondaryCaptureImageStorage);
            if (port == NetTest::port(21009))
                EXPECT_NE(accepted, 0);
            else
                EXPECT_EQ(accepted, 0);
        }
    }
}

TEST_F(ServerTest, SecurePortSpeaksTlsOnlyAndAMismatchedKeyFailsTheStart)
{
    QTemporaryDir dir;
    NetTest::Certificates certs;
    // Writes server and client certificates into dir and points the settings at the server's key
    // and certificate; it also provides otherKey, used below.
    ASSERT_TRUE(NetTest::useServerCertificates(*settings, dir.path(), certs));
    {
        RunningService<StoreService> secure(NetTest::port(21100), true);
        ASSERT_TRUE(secure.started);
        // DCMTK's default profile (BCP195) is the server's.
        const auto tls = runTool("echoscu", QStringList{"+tls", certs.clientKey, certs.clientCert, "+cf",
                                                        certs.serverCert}
                                                + echoArgs("ECHO_ONLY", ourAe, NetTest::port(21100)));
        EXPECT_EQ(tls.exitCode, 0) << tls.output.toStdString();
        // Same echo without TLS; -ta 5 bounds the association wait to 5 seconds, so the call fails
        // instead of hanging on the TLS port.
        const auto plain = runTool("echoscu", QStringList{"-ta", "5"} + echoArgs("ECHO_ONLY", ourAe, NetTest::port(21100)));
        EXPECT_NE(plain.exitCode, 0);
        EXPECT_TRUE(NetTest::logText().contains("\"Secure Store Service\" : security mode is enabled"));
    }

    // A key that does not match the certificate must make startService fail, leave the port closed
    // and log why.
    settings->serverKey = certs.otherKey;
    RunningService<StoreService> broken(NetTest::port(21101), true);
    EXPECT_FALSE(broken.started);
    EXPECT_FALSE(NetTest::portAcceptsConnections(NetTest::port(21101)));
    const QString log = NetTest::logText();
    EXPECT_TRUE(log.contains("\"Secure Store Service\" : can not initialize security layer; This port will be disabled"));
    EXPECT_TRUE(log.contains("' do not match"));
}

TEST_F(ServerTest, BusyPortFailsTheStart)
{
    RunningService<StoreService> first(NetTest::port(21011));
    ASSERT_TRUE(first.started);
    // Same port as the running store service; a different service type still cannot bind to it.
    RunningService<UPSService> second(NetTest::port(21011));
    EXPECT_FALSE(second.started);
    EXPECT_TRUE(NetTest::logText().contains("\"UPS Service\" : can not initialize network. Text: "));
}

TEST_F(ServerTest, FiftyConcurrentAssociationsEchoInALoop)
{
    RunningService<StoreService> store(NetTest::port(21013));
    ASSERT_TRUE(store.started);
    // The pool allows up to 300 threads; the sampler below checks that the observed peak never
    // goes above that.
    Dicom::Server* server = store.service.server();
    EXPECT_EQ(server->maxThreadCount(), 300);

    // The sampler polls activeThreadCount every 5 ms while the clients run; peak greater than 0
    // shows that it saw the associations at all.
    std::atomic<bool> sampling{true};
    std::atomic<int> peak{0};
    std::thread sampler([&]() {
        while (sampling) {
            peak = std::max(peak.load(), server->activeThreadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    QList<QProcess*> clients;
    // 50 echoscu processes started together, each doing 10 echoes, give 500 echoes over concurrent
    // associations.
    for (int i = 0; i < 50; ++i) {
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start("echoscu", QStringList{"--repeat", "10"} + echoArgs("ECHO_ONLY", ourAe, NetTest::port(21013)));
        clients << process;
    }
    int succeeded = 0;
    for (QProcess* process : clients) {
        // A client counts only if it finished within 120 s, exited normally and returned 0; each
        // process is deleted once it has been waited for.
        if (process->waitForFinished(120000) && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
            ++succeeded;
        delete process;
    }
    // Sampling stops only after every client has finished, so the peak covers the whole run.
    sampling = false;
    sampler.join();
    EXPECT_EQ(succeeded, 50);
    EXPECT_GT(peak.load(), 0);
    EXPECT_LE(peak.load(), 300);
}

namespace {

// Sends one request with an optional data set and returns the status of the
// answer; 0xFFFF when nothing came back.
DIC_US requestStatus(T_ASC_Association* association, T_DIMSE_Message& request, DcmDataset* dataSet,
                     const char* sopClass = UID_StorageCommitmentPushModelSOPClass)
{
    // Sends the request on the context accepted for sopClass; when none was accepted, nothing is
    // sent and 0xFFFF is returned.
    const T_ASC_PresentationContextID context = ASC_findAcceptedPresentationContextID(association, sopClass);
    if (context == 0)
        return 0xFFFF;
    if (DIMSE_sendMessageUsingMemoryData(association, context, &request, nullptr, dataSet, nullptr, nullptr).bad())
        return 0xFFFF;
    T_DIMSE_Message response;
    T_ASC_PresentationContextID responseContext = 0;
    // The status detail data set, if any, is deleted right away; only the status is used.
    DcmDataset* detail = nullptr;
    const OFCondition received =
        DIMSE_receiveCommand(association, DIMSE_BLOCKING, 10, &responseContext, &response, &detail);
    delete detail;
    if (received.bad())
        return 0xFFFF;
    switch (response.CommandField) {
    case DIMSE_N_ACTION_RSP: return response.msg.NActionRSP.DimseStatus;
    case DIMSE_N_EVENT_REPORT_RSP: return response.msg.NEventReportRSP.DimseStatus;
    case DIMSE_N_GET_RSP: return response.msg.NGetRSP.DimseStatus;
    // 0xFFFE marks an answer of an unexpected command type, so it is not confused with 0xFFFF for
    // no answer.
    default: return 0xFFFE;
    }
}

// Sends a C-ECHO with the next message ID and returns its status, or 0xFFFF when the exchange
// fails, as it does once the server has ended the association.
DIC_US echoStatusOn(T_ASC_Association* association)
{
    DIC_US status = 0xFFFF;
    DcmDataset* detail = nullptr;
    const OFCondition condition =
        DIMSE_echoUser(association, association->nextMsgID++, DIMSE_BLOCKING, 10, &status, &detail);
    delete detail;
    return condition.good() ? status : 0xFFFF;
}

} // namespace

TEST_F(ServerTest, RefusedNCommandsHaveTheirDataSetReadAndTheAssociationGoesOn)
{
    RunningService<StoreService> store(NetTest::port(21014));
    ASSERT_TRUE(store.started);
    // FINDER holds the find right only: N-ACTION needs the store right, and
    // N-EVENT-REPORT is open to no configured AE title at all. The find
    // right opens N-GET, which the store service does not serve.
    AssociationUser user("FINDER", EXS_LittleEndianExplicit);
    const AETitle server(-1, ourAe, host, NetTest::port(21014), false, 0, DICOM_PEER, "", "", "");
    ASSERT_TRUE(user.build(&server, UID_LittleEndianExplicitTransferSyntax).good());
    T_ASC_Association* association = user.getAssociation();

    DcmDataset actionInformation;
    // The same data set goes with both the N-ACTION and the N-EVENT-REPORT below.
    actionInformation.putAndInsertString(DCM_TransactionUID, "1.2.826.0.1.3680043.9.7433.3.1");

    T_DIMSE_Message action = {};
    action.CommandField = DIMSE_N_ACTION_RQ;
    action.msg.NActionRQ.MessageID = association->nextMsgID++;
    strcpy(action.msg.NActionRQ.RequestedSOPClassUID, UID_StorageCommitmentPushModelSOPClass);
    strcpy(action.msg.NActionRQ.RequestedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance);
    action.msg.NActionRQ.ActionTypeID = 1;
    action.msg.NActionRQ.DataSetType = DIMSE_DATASET_PRESENT;
    // FINDER lacks the store right, so the N-ACTION is refused with 0x0124 after its data set is
    // read.
    EXPECT_EQ(requestStatus(association, action, &actionInformation), 0x0124);

    T_DIMSE_Message report = {};
    report.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    report.msg.NEventReportRQ.MessageID = association->nextMsgID++;
    strcpy(report.msg.NEventReportRQ.AffectedSOPClassUID, UID_StorageCommitmentPushModelSOPClass);
    strcpy(report.msg.NEventReportRQ.AffectedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance);
    report.msg.NEventReportRQ.EventTypeID = 1;
    report.msg.NEventReportRQ.DataSetType = DIMSE_DATASET_PRESENT;
    EXPECT_EQ(requestStatus(association, report, &actionInformation), 0x0124);

    T_DIMSE_Message get = {};
    get.CommandField = DIMSE_N_GET_RQ;
    get.msg.NGetRQ.MessageID = association->nextMsgID++;
    strcpy(get.msg.NGetRQ.RequestedSOPClassUID, UID_StorageCommitmentPushModelSOPClass);
    strcpy(get.msg.NGetRQ.RequestedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance);
    get.msg.NGetRQ.DataSetType = DIMSE_DATASET_NULL;
    // N-GET carries no data set; the find right admits it, and 0x0122 is the status the tests
    // expect for a command the service does not serve.
    EXPECT_EQ(requestStatus(association, get, nullptr), 0x0122);

    // The data sets were read: the next command is received normally.
    EXPECT_EQ(echoStatusOn(association), 0x0000);
    EXPECT_TRUE(NetTest::logText().contains(" Store Service command N-Event-report request is not allowed for FINDER"));
}

TEST_F(ServerTest, CommandWithoutHandlerGetsAnErrorStatusAndTheAssociationGoesOn)
{
    // The worklist port takes MPPS contexts but has no N-ACTION handler.
    RunningService<MWLService> mwl(NetTest::port(21012));
    ASSERT_TRUE(mwl.started);
    // Verification is proposed next to MPPS so that the closing echo has a context.
    QStringList classes{UID_VerificationSOPClass, UID_ModalityPerformedProcedureStepSOPClass};
    AssociationUser user("STORER", EXS_LittleEndianExplicit);
    user.setAcceptableSopClasses(classes);
    const AETitle server(-1, ourAe, host, NetTest::port(21012), false, 0, DICOM_PEER, "", "", "");
    const int before = Dicom::g_lastConnectionID.load();
    ASSERT_TRUE(user.build(&server, UID_LittleEndianExplicitTransferSyntax).good());
    T_ASC_Association* association = user.getAssociation();

    DcmDataset information;
    information.putAndInsertString(DCM_PerformedProcedureStepStatus, "COMPLETED");
    // Sent twice to show that an unhandled command does not end the association: each gets 0x0122
    // and the second is handled like the first.
    for (int i = 0; i < 2; ++i) {
        T_DIMSE_Message action = {};
        action.CommandField = DIMSE_N_ACTION_RQ;
        action.msg.NActionRQ.MessageID = association->nextMsgID++;
        strcpy(action.msg.NActionRQ.RequestedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass);
        strcpy(action.msg.NActionRQ.RequestedSOPInstanceUID, "1.2.826.0.1.3680043.9.7433.3.2");
        action.msg.NActionRQ.ActionTypeID = 1;
        action.msg.NActionRQ.DataSetType = DIMSE_DATASET_PRESENT;
        EXPECT_EQ(requestStatus(association, action, &information, UID_ModalityPerformedProcedureStepSOPClass),
                  0x0122);
    }
    // The data sets were read: the next command is received normally.
    EXPECT_EQ(echoStatusOn(association), 0x0000);
    EXPECT_EQ(Dicom::g_lastConnectionID.load(), before + 1);
    // Both N-ACTIONs are logged as unsupported under the one connection number.
    EXPECT_EQ(countMatches(NetTest::logText(), QStringLiteral("DicomConnection # %1 : Unsupported command").arg(before + 1)), 2);
}

TEST_F(ServerTest, CancelFromAConfiguredAeOutsideAnOperationEndsTheAssociation)
{
    RunningService<StoreService> store(NetTest::port(21015));
    ASSERT_TRUE(store.started);
    AssociationUser user("FINDER", EXS_LittleEndianExplicit);
    const AETitle server(-1, ourAe, host, NetTest::port(21015), false, 0, DICOM_PEER, "", "", "");
    ASSERT_TRUE(user.build(&server, UID_LittleEndianExplicitTransferSyntax).good());
    T_ASC_Association* association = user.getAssociation();
    // An echo first proves the association works, so a failed echo after the cancel can only come
    // from the cancel.
    ASSERT_EQ(echoStatusOn(association), 0x0000);
    const T_ASC_PresentationContextID context =
        ASC_findAcceptedPresentationContextID(association, UID_VerificationSOPClass);
    // Cancels message ID 1, which has already been answered, so no operation is in progress when
    // the cancel arrives.
    ASSERT_TRUE(DIMSE_sendCancelRequest(association, context, 1).good());
    // 0xFFFF means the echo exchange failed: the server ended the association after the cancel.
    EXPECT_EQ(echoStatusOn(association), 0xFFFF);
}
