// Pure logic of the network layer: tables, the router, the rights decision
// and the AE-title cache finders.
#include "NetTestSupport.h"

#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/CallingAeTitles.h"
#include "dicom/net/ConnectionWatch.h"
#include "dicom/net/DicomTransferSyntaxCache.h"
#include "dicom/net/MiddlewareResult.h"
#include "dicom/net/OutgoingFailure.h"
#include "dicom/net/RightsCheckerMiddleware.h"
#include "dicom/net/Router.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <dcmtk/dcmnet/cond.h>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds a cached DICOM peer record at port 104 without TLS. rights is the bit mask the rights
// tests vary, and the three trailing strings are left empty.
QSharedPointer<AETitle> peer(int id, const QString& title, const QString& address, int rights,
                             AETitleType type = DICOM_PEER)
{
    return QSharedPointer<AETitle>::create(id, title, address, 104, false, rights, type, QString(), QString(),
                                           QString());
}

} // namespace

TEST(TransferSyntaxCache, ListsAsItIsFirstThenTheTwelveOfferedNames)
{
    const QJsonArray names = DicomTransferSyntaxCache::getInstance()->getAvailableSyntaxesInJson();
    // Thirteen JSON names against twelve syntaxes: the JSON list puts "As it is" in front of the
    // offered ones.
    ASSERT_EQ(names.size(), 13);
    EXPECT_EQ(names.at(0).toString(), "As it is");
    EXPECT_EQ(names.at(1).toString(), "Little Endian Implicit");
    EXPECT_EQ(names.at(5).toString(), "JPEG Baseline");
    EXPECT_EQ(names.at(6).toString(), "JPEG Extended, Process 2+4");
    EXPECT_EQ(names.at(12).toString(), "RLE Lossless");
    EXPECT_EQ(DicomTransferSyntaxCache::getInstance()->getAvailableSyntaxes().size(), 12);
}

TEST(TransferSyntaxCache, MapsNamesAndUidsExactlyAndOnlyForOfferedSyntaxes)
{
    const auto* cache = DicomTransferSyntaxCache::getInstance();
    // Lookups are exact. A name in other case, a syntax outside the offered twelve, "As it is"
    // itself and the empty string all map to an empty UID, while an offered UID passes through
    // unchanged.
    struct Case { QString in; QString uid; } uidCases[] = {
        {"Little Endian Explicit", "1.2.840.10008.1.2.1"},
        {"little endian explicit", ""},
        {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.5"},
        {"JPEG Extended, Process 2+4", "1.2.840.10008.1.2.4.51"},
        {"JPEG Lossless, Non-hierarchical, Process 14", ""},
        {"As it is", ""},
        {"", ""},
    };
    for (const Case& c : uidCases)
        EXPECT_EQ(cache->getTransferSyntaxUID(c.in), c.uid) << c.in.toStdString();

    // In the other direction, a UID that is not offered, or an empty one, falls back to "As it
    // is". The loop checks the round trip UID → name → UID for every offered syntax.
    EXPECT_EQ(cache->getTransferSyntaxName("1.2.840.10008.1.2.4.57"), "As it is");
    EXPECT_EQ(cache->getTransferSyntaxName(""), "As it is");
    for (const QString& uid : cache->getAvailableSyntaxes())
        EXPECT_EQ(cache->getTransferSyntaxUID(cache->getTransferSyntaxName(uid)), uid);
}

TEST(CommandNames, NameEveryCommandAsTheLogShowsIt)
{
    EXPECT_STREQ(Dicom::getCommandName(DIMSE_C_CANCEL_RQ), "C-Cansel request");
    EXPECT_STREQ(Dicom::getCommandName(DIMSE_C_ECHO_RQ), "C-Echo request");
    EXPECT_STREQ(Dicom::getCommandName(DIMSE_N_EVENT_REPORT_RSP), "N-Event-report response");
    EXPECT_STREQ(Dicom::getCommandName(DIMSE_NOTHING), "nothing");
}

TEST(MiddlewareResultTest, HandledCopyKeepsTheCondition)
{
    const Dicom::MiddlewareResult passed(false, EC_IllegalCall);
    const Dicom::MiddlewareResult handled = passed.handled();
    EXPECT_TRUE(handled.isHandled());
    EXPECT_EQ(handled.getCondition(), EC_IllegalCall);
    EXPECT_TRUE(Dicom::MiddlewareResult::Handled.isHandled());
    EXPECT_TRUE(Dicom::MiddlewareResult::Handled.getCondition().good());
}

TEST(RouterTest, CallsTheLastHandlerRegisteredAndPassesUnknownCommands)
{
    Dicom::Router router(QStringLiteral("Test Service"));
    int first = 0, second = 0;
    // Two handlers for the same command: the later one replaces the earlier, so only second
    // counts, and its EC_IllegalCall comes back as the result's condition.
    router.addHandler(DIMSE_C_ECHO_RQ, [&](T_ASC_Association*, T_DIMSE_Message*, unsigned char, int) {
        ++first;
        return EC_Normal;
    });
    router.addHandler(DIMSE_C_ECHO_RQ, [&](T_ASC_Association*, T_DIMSE_Message*, unsigned char, int) {
        ++second;
        return EC_IllegalCall;
    });
    // The message is zeroed except for its command. The handlers ignore the null association and
    // the other two arguments.
    T_DIMSE_Message message = {};
    message.CommandField = DIMSE_C_ECHO_RQ;
    const Dicom::MiddlewareResult result = router.processRequest(nullptr, &message, 1, 7);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // A failed handler still counts as handled; the server then ends the association.
    EXPECT_TRUE(result.isHandled());
    EXPECT_EQ(result.getCondition(), EC_IllegalCall);

    message.CommandField = DIMSE_C_STORE_RQ;
    // With no handler for C-STORE, the router returns a result that is not handled.
    EXPECT_FALSE(router.processRequest(nullptr, &message, 1, 7).isHandled());
}

TEST(RightsChecker, NeedsTheRightBitOfEachCommand)
{
    auto settings = NetTest::installSettings();
    // Rights are a bit mask. Find needs 1, get and move 2, store and N-ACTION 4, N-SET and
    // N-CREATE 8, and N-GET either 1 or 8. Each refused case sets every other bit of 15 but the
    // needed one: 14 = 8+4+2 lacks 1 for C-FIND, and 6 = 4+2 lacks both bits N-GET accepts. C-ECHO
    // passes with no bits, while N-EVENT-REPORT, N-DELETE and C-CANCEL fail even with all four.
    struct Case { T_DIMSE_Command command; int rights; bool allowed; } cases[] = {
        {DIMSE_C_ECHO_RQ, 0, true},
        {DIMSE_C_FIND_RQ, 1, true},   {DIMSE_C_FIND_RQ, 14, false},
        {DIMSE_C_GET_RQ, 2, true},    {DIMSE_C_MOVE_RQ, 2, true},   {DIMSE_C_MOVE_RQ, 13, false},
        {DIMSE_C_STORE_RQ, 4, true},  {DIMSE_C_STORE_RQ, 11, false}, {DIMSE_N_ACTION_RQ, 4, true},
        {DIMSE_N_SET_RQ, 8, true},    {DIMSE_N_CREATE_RQ, 8, true}, {DIMSE_N_CREATE_RQ, 7, false},
        {DIMSE_N_GET_RQ, 1, true},    {DIMSE_N_GET_RQ, 8, true},    {DIMSE_N_GET_RQ, 6, false},
        {DIMSE_N_EVENT_REPORT_RQ, 15, false},
        {DIMSE_N_DELETE_RQ, 15, false}, {DIMSE_C_CANCEL_RQ, 15, false},
    };
    for (const Case& c : cases) {
        // A fresh configured caller of the DICOM peer type is built for each row, carrying only
        // that row's rights.
        Dicom::KnownCaller caller{Dicom::CallerKind::Configured, peer(1, "MODALITY", "10.0.0.1", c.rights)};
        EXPECT_EQ(RightsCheckerMiddleware::isAllowed(c.command, caller), c.allowed)
            << Dicom::getCommandName(c.command) << " rights " << c.rights;
    }
    // A web client's record never opens a DIMSE command, C-ECHO included.
    Dicom::KnownCaller web{Dicom::CallerKind::Configured, peer(2, "WEB", "10.0.0.1", 15, WEB_CLIENT)};
    EXPECT_FALSE(RightsCheckerMiddleware::isAllowed(DIMSE_C_ECHO_RQ, web));
}

TEST(RightsChecker, UnknownCallersPassOnlyWhenAcceptedAndTheImporterOnlyStores)
{
    auto settings = NetTest::installSettings();
    // A default KnownCaller is the unknown caller. With acceptUnknown off even C-ECHO is refused;
    // with it on even N-GET passes, though a configured peer needs a right bit for it.
    const Dicom::KnownCaller unknown;
    EXPECT_FALSE(RightsCheckerMiddleware::isAllowed(DIMSE_C_ECHO_RQ, unknown));
    settings->acceptUnknownValue = true;
    EXPECT_TRUE(RightsCheckerMiddleware::isAllowed(DIMSE_N_GET_RQ, unknown));

    // The importer is found by the title from the settings, dcm_import by default, coming from a
    // loopback address. It may store and do nothing else.
    const Dicom::KnownCaller importer = Dicom::findCaller("dcm_import", "127.0.0.1");
    ASSERT_EQ(importer.kind, Dicom::CallerKind::Import);
    EXPECT_TRUE(RightsCheckerMiddleware::isAllowed(DIMSE_C_STORE_RQ, importer));
    EXPECT_FALSE(RightsCheckerMiddleware::isAllowed(DIMSE_C_FIND_RQ, importer));

    // The importer's title is a setting.
    settings->importAeTitleValue = "IMPORTER";
    // The old title stops matching as soon as the setting changes, so findCaller reads the setting
    // on each call.
    EXPECT_EQ(Dicom::findCaller("dcm_import", "127.0.0.1").kind, Dicom::CallerKind::None);
    EXPECT_EQ(Dicom::findCaller("IMPORTER", "127.0.0.1").kind, Dicom::CallerKind::Import);
}

TEST(RightsChecker, ImporterTitleCountsOnlyFromALoopbackAddress)
{
    NetTest::installSettings();
    const struct
    {
        const char* host;
        Dicom::CallerKind kind;
    } cases[] = {
        {"127.0.0.1", Dicom::CallerKind::Import},
        {"127.8.9.10", Dicom::CallerKind::Import},
        {"::1", Dicom::CallerKind::Import},
        {"192.168.7.7", Dicom::CallerKind::None},
        {"10.0.0.1", Dicom::CallerKind::None},
        {"0.0.0.0", Dicom::CallerKind::None},
        {"", Dicom::CallerKind::None},
        {"localhost", Dicom::CallerKind::None}, // the toolkit reports numbers, never names
    };
    for (const auto& c : cases)
        EXPECT_EQ(Dicom::findCaller("dcm_import", c.host).kind, c.kind) << c.host;
}

TEST(RightsChecker, UpstreamArchivePassesEverythingOnlyWhileEnabled)
{
    auto settings = NetTest::installSettings();
    // The upstream record is matched by title and address together, and only while regionalEnabled
    // is true. As Upstream it passes even N-EVENT-REPORT, which no rights mask opens.
    settings->regional = AETitle(-1, "UPSTREAM", "10.1.1.1", 3000, false, 7, DICOM_PEER, "", "", "");
    settings->regionalEnabledValue = false;
    EXPECT_EQ(Dicom::findCaller("UPSTREAM", "10.1.1.1").kind, Dicom::CallerKind::None);

    settings->regionalEnabledValue = true;
    const Dicom::KnownCaller upstream = Dicom::findCaller("UPSTREAM", "10.1.1.1");
    ASSERT_EQ(upstream.kind, Dicom::CallerKind::Upstream);
    EXPECT_TRUE(RightsCheckerMiddleware::isAllowed(DIMSE_N_EVENT_REPORT_RQ, upstream));
    EXPECT_TRUE(RightsCheckerMiddleware::isAllowed(DIMSE_N_GET_RQ, upstream));
    // Same title from another address is not the upstream archive.
    EXPECT_EQ(Dicom::findCaller("UPSTREAM", "10.1.1.2").kind, Dicom::CallerKind::None);
}

TEST(AETitlesCacheTest, FindsByTitleHostTypeAndIdExactly)
{
    // The cache is one instance for the process, so these records share it with other tests. The
    // distinct ids and CACHE_ titles keep these lookups apart.
    AETitlesCache* cache = AETitlesCache::getInstance();
    cache->pushAeTitle(peer(101, "CACHE_A", "10.9.0.1", 1));
    cache->pushAeTitle(peer(102, "CACHE_A", "10.9.0.2", 4));
    cache->pushAeTitle(peer(103, "CACHE_WEB", "10.9.0.3", 1, WEB_CLIENT));

    EXPECT_EQ(cache->findAETitle("CACHE_A", "10.9.0.2", DICOM_PEER)->id, 102);
    // Without a host the lookup returns 101, the first of the two records pushed with that title.
    EXPECT_EQ(cache->findAETitle("CACHE_A", DICOM_PEER)->id, 101);
    // Titles compare case-sensitively and the host must match exactly. The type filters too: the
    // web record is not found as a DICOM peer.
    EXPECT_TRUE(cache->findAETitle("cache_a", "10.9.0.1", DICOM_PEER).isNull());
    EXPECT_TRUE(cache->findAETitle("CACHE_A", "10.9.0.9", DICOM_PEER).isNull());
    EXPECT_TRUE(cache->findAETitle("CACHE_WEB", "10.9.0.3", DICOM_PEER).isNull());
    EXPECT_EQ(cache->findAETitle("CACHE_WEB", "10.9.0.3", WEB_CLIENT)->id, 103);
    EXPECT_EQ(cache->findAETitle(103)->aeTitle, "CACHE_WEB");
    // Type value 3 matches none of the pushed records, in the single lookup and in the list.
    EXPECT_TRUE(cache->findAETitle("CACHE_A", static_cast<AETitleType>(3)).isNull());
    EXPECT_TRUE(cache->getAETitles(static_cast<AETitleType>(3)).isEmpty());
    // The predicate form finds record 103 by its address among the web-client records.
    EXPECT_EQ(cache->findAETitle([](const QSharedPointer<AETitle>& t) { return t->address == "10.9.0.3"; },
                                 WEB_CLIENT)
                  ->id,
              103);
}

TEST(AssociationUserTest, ProposesTheHundredAndEighteenSopClasses)
{
    const QStringList& list = AssociationUser::defaultSopClasses();
    // 118 entries with fixed first and last UIDs; removeDuplicates returning 0 shows no UID is
    // proposed twice.
    EXPECT_EQ(list.size(), 118);
    EXPECT_EQ(list.first(), "1.2.840.10008.1.1");
    EXPECT_EQ(list.last(), "1.2.840.10008.5.1.4.45.1");
    QStringList copy = list;
    EXPECT_EQ(copy.removeDuplicates(), 0);
}

TEST(OutgoingFailureTest, NetworkLossAndRejectionAreTransientLocalErrorsAreFinal)
{
    using Kind = OutgoingFailure::Kind;
    const struct {
        OFCondition condition;
        Kind kind;
    } cases[] = {
        {EC_Normal, Kind::None},
        {DUL_ASSOCIATIONREJECTED, Kind::Refused},
        // The association request that got no answer in time.
        {DUL_READTIMEOUT, Kind::Network},
        {makeOFCondition(OFM_dcmnet, DULC_TCPINITERROR, OF_error, "Connection refused"), Kind::Network},
        {makeOFCondition(OFM_dcmnet, DULC_TCPIOERROR, OF_error, "reset"), Kind::Network},
        {DUL_PEERABORTEDASSOCIATION, Kind::Network},
        {DUL_NETWORKCLOSED, Kind::Network},
        {DUL_REQUESTASSOCIATIONFAILED, Kind::Network},
        {DIMSE_NODATAAVAILABLE, Kind::Network},
        {DIMSE_SENDFAILED, Kind::Network},
        {DIMSE_RECEIVEFAILED, Kind::Network},
        {DIMSE_READPDVFAILED, Kind::Network},
        // The same code from another module is not the network's.
        {makeOFCondition(OFM_dcmdata, DULC_TCPINITERROR, OF_error, "other module"), Kind::Final},
        {DIMSE_BADCOMMANDTYPE, Kind::Final},
        {EC_IllegalParameter, Kind::Final},
    };
    // Each condition maps to one kind, and lostAssociation must be true exactly for Network. A
    // rejection is Refused, not a lost association, and a successful condition is None.
    for (const auto& c : cases) {
        EXPECT_EQ(OutgoingFailure::ofCondition(c.condition), c.kind) << c.condition.text();
        EXPECT_EQ(OutgoingFailure::lostAssociation(c.condition), c.kind == Kind::Network) << c.condition.text();
    }
}

TEST(OutgoingFailureTest, OnlyStatusesThatCannotChangeAreFinal)
{
    using Kind = OutgoingFailure::Kind;
    const struct {
        unsigned short status;
        Kind kind;
    } cases[] = {
        {0x0000, Kind::None},  {0x0001, Kind::None},  {0xB000, Kind::None},  {0xB007, Kind::None},
        {0xA700, Kind::Busy},  {0xA7FF, Kind::Busy},  {0x0213, Kind::Busy},  {0x0110, Kind::Busy},
        {0xFE00, Kind::Busy},  {0x0210, Kind::Busy},  {0xA800, Kind::Busy},  {0x0122, Kind::Final},
        {0x0118, Kind::Final}, {0x0112, Kind::Final}, {0x0124, Kind::Final}, {0xA900, Kind::Final},
        {0xA9FF, Kind::Final}, {0xC000, Kind::Final}, {0xCFFF, Kind::Final}, {0x0211, Kind::Final},
    };
    // Pairs such as 0xA700/0xA7FF, 0xA900/0xA9FF and 0xC000/0xCFFF test both ends of a range, and
    // single codes test exceptions around them. isTransient is true only for Busy, so None and
    // Final both give false.
    for (const auto& c : cases) {
        EXPECT_EQ(OutgoingFailure::ofStatus(c.status), c.kind) << std::hex << c.status;
        EXPECT_EQ(OutgoingFailure::isTransient(c.kind), c.kind == Kind::Busy) << std::hex << c.status;
    }
}

// A configured peer's address at its cap of connections without a request:
// the newcomer takes the place of a silent one, never of the one whose
// request has come but is not read yet, even when that one is the oldest
// (a loaded server reads late; the flood's connections come many a second).
TEST(ConnectionWatchTest, AnUnreadRequestIsNotTakenForASilentConnection)
{
    Dicom::ConnectionWatch watch(QStringLiteral("test"));
    ConnectionAdmission::Limits limits;
    limits.perAddress = 2;
    watch.setLimits(limits);
    struct Pair
    {
        int ours = -1;
        int theirs = -1;
        ~Pair()
        {
            ::close(ours);
            ::close(theirs);
        }
    } pairs[3];
    // Declared after pairs, so these WatchedSocket objects are destroyed before Pair's destructor
    // closes their descriptors.
    std::shared_ptr<Dicom::WatchedSocket> sockets[3];
    const QString peer = QStringLiteral("127.0.0.1");
    for (int i = 0; i < 3; ++i) {
        int fds[2];
        // A local socket pair gives each WatchedSocket a real descriptor whose other end the test
        // can write to.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        pairs[i].ours = fds[0];
        pairs[i].theirs = fds[1];
        sockets[i] = std::make_shared<Dicom::WatchedSocket>(fds[0], peer);
    }
    // The oldest has its association request waiting, unread; the second
    // is silent.
    ASSERT_EQ(watch.admit(sockets[0], true, false), nullptr);
    // Two bytes written on the far end make the watched descriptor readable. To the watch this
    // looks like a request that has come but has not been read.
    ASSERT_EQ(::write(pairs[0].theirs, "\x01\x00", 2), 2);
    ASSERT_EQ(watch.admit(sockets[1], true, false), nullptr);
    // This third admit goes over the cap of 2, so the watch must cut the silent second connection,
    // not the older one with data waiting.
    ASSERT_EQ(watch.admit(sockets[2], true, false), nullptr);
    EXPECT_FALSE(sockets[0]->cut) << "the connection whose request waits was cut";
    EXPECT_TRUE(sockets[1]->cut) << "the silent connection kept its place";
    // Each socket is removed so the watch no longer refers to them when they are destroyed.
    for (const auto& socket : sockets)
        watch.remove(socket.get());
}
