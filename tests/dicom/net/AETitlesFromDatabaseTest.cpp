// The AE-title cache over the real AE_TITLES table, and a running server that
// checks every command against the cache as it is now.
#include "NetTestSupport.h"

#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/StoreService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

namespace {

// Adds a row with port 104 and the given rights and type, and returns the id that insertAETitle
// writes back. If the insert does not set it, the id stays -1, which the first test checks against
// with ASSERT_GT.
int insert(const QString& title, const QString& address, int rights, AETitleType type = DICOM_PEER)
{
    int id = -1;
    DAOFacade::insertAETitle(AETitle(-1, title, address, 104, false, rights, type, QString(), QString(), QString()),
                             id);
    return id;
}

// Sends one blocking C-ECHO with a 10-second timeout on the next message id. The status detail
// dataset is always deleted. A failed exchange returns 0xFFFF, so a broken association is never
// mistaken for an answered echo.
DIC_US echoStatus(T_ASC_Association* association)
{
    DIC_US status = 0xFFFF;
    DcmDataset* detail = nullptr;
    const OFCondition condition =
        DIMSE_echoUser(association, association->nextMsgID++, DIMSE_BLOCKING, 10, &status, &detail);
    delete detail;
    return condition.good() ? status : 0xFFFF;
}

// AETitlesCache is a process-wide singleton, so each test refreshes it after changing the table.
// SetUp empties AE_TITLES so every test sees only the rows it adds itself.
class AETitlesFromDatabase : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NetTest::openTestLog(); }
    void SetUp() override
    {
        settings = NetTest::installSettings();
        SqlConnection connection;
        ASSERT_TRUE(connection.isOpen());
        ASSERT_TRUE(connection->exec("DELETE FROM AE_TITLES"));
    }
    // Held for the whole test so that a test can change acceptUnknownValue while its server is
    // running.
    std::shared_ptr<NetTest::TestNetworkSettings> settings;
};

} // namespace

// Each type is counted separately and then together (1 + 1 = 2). After the row is deleted and the
// cache refreshed, both the title lookup and the id lookup return null.
TEST_F(AETitlesFromDatabase, RefreshLoadsBothKindsAndForgetsDeletedTitles)
{
    const int peerId = insert("DB_PEER", "10.1.2.3", 1);
    const int webId = insert("DB_WEB", "10.1.2.4", 1, WEB_CLIENT);
    ASSERT_GT(peerId, 0);
    AETitlesCache* cache = AETitlesCache::getInstance();
    cache->updateCache();
    ASSERT_EQ(cache->getAETitles(DICOM_PEER).size(), 1);
    ASSERT_EQ(cache->getAETitles(WEB_CLIENT).size(), 1);
    EXPECT_EQ(cache->getAETitles().size(), 2);
    EXPECT_EQ(cache->findAETitle(webId)->aeTitle, "DB_WEB");
    const QSharedPointer<AETitle> held = cache->findAETitle("DB_PEER", "10.1.2.3", DICOM_PEER);
    ASSERT_FALSE(held.isNull());

    ASSERT_TRUE(DAOFacade::removeAETitle(*held));
    cache->updateCache();
    EXPECT_TRUE(cache->findAETitle("DB_PEER", DICOM_PEER).isNull());
    EXPECT_TRUE(cache->findAETitle(peerId).isNull());
    // A record taken before the refresh stays valid.
    EXPECT_EQ(held->aeTitle, "DB_PEER");
}

TEST_F(AETitlesFromDatabase, TitleConfiguredByHostNameMatchesItsAddressOnceResolved)
{
    insert("BY_NAME", "localhost", 1);
    AETitlesCache* cache = AETitlesCache::getInstance();
    cache->updateCache();
    // Before the look-up has come back only the configured text matches.
    EXPECT_FALSE(cache->findAETitle("BY_NAME", "localhost", DICOM_PEER).isNull());
    // Host names are resolved asynchronously, so this waits up to 10 seconds for the loopback
    // address to match.
    EXPECT_TRUE(TestSupport::waitFor(
        [&]() { return !cache->findAETitle("BY_NAME", "127.0.0.1", DICOM_PEER).isNull(); }, 10000));
}

TEST_F(AETitlesFromDatabase, RefreshKeepsResolvedAddressesUntilItsOwnLookUpsAreBack)
{
    insert("BY_NAME", "localhost", 1);
    AETitlesCache* cache = AETitlesCache::getInstance();
    cache->updateCache();
    ASSERT_TRUE(TestSupport::waitFor(
        [&]() { return !cache->findAETitle("BY_NAME", "127.0.0.1", DICOM_PEER).isNull(); }, 10000));

    // The refresh's look-ups come back through this thread's event loop, so
    // none has arrived yet: the peer must still be recognised meanwhile.
    insert("ANOTHER", "localhost", 1);
    cache->updateCache();
    // Right after the refresh, even the newly added title is expected to match the loopback
    // address.
    EXPECT_FALSE(cache->findAETitle("BY_NAME", "127.0.0.1", DICOM_PEER).isNull());
    EXPECT_FALSE(cache->findAETitle("ANOTHER", "127.0.0.1", DICOM_PEER).isNull());
    TestSupport::processEvents(200);
    EXPECT_TRUE(TestSupport::waitFor(
        [&]() { return !cache->findAETitle("ANOTHER", "127.0.0.1", DICOM_PEER).isNull(); }, 10000));
    EXPECT_FALSE(cache->findAETitle("BY_NAME", "127.0.0.1", DICOM_PEER).isNull());
}

// The title is inserted with rights 0, the association is built against the local StoreService,
// and the first echo succeeds.
TEST_F(AETitlesFromDatabase, TitleRemovedWhileItsAssociationIsOpenGetsItsNextCommandRefused)
{
    const int id = insert("GOING_AWAY", "127.0.0.1", 0);
    AETitlesCache::getInstance()->updateCache();
    StoreService store(false);
    ASSERT_TRUE(store.startService(NetTest::port(41020)));
    {
        AssociationUser user("GOING_AWAY", EXS_LittleEndianExplicit);
        const AETitle server(-1, "PACS_Quarvine", "127.0.0.1", NetTest::port(41020), false, 0, DICOM_PEER, "", "", "");
        const OFCondition built = user.build(&server, UID_LittleEndianExplicitTransferSyntax);
        ASSERT_TRUE(built.good()) << built.text() << NetTest::logText().right(3000).toStdString();
        EXPECT_EQ(echoStatus(user.getAssociation()), 0x0000);

        AETitle removed;
        removed.id = id;
        ASSERT_TRUE(DAOFacade::removeAETitle(removed));
        AETitlesCache::getInstance()->updateCache();
        // The same association stays open, yet after removal and refresh its next echo gets the
        // refusal status. So the server checks the cache on each command, not only when the
        // association is opened.
        EXPECT_EQ(echoStatus(user.getAssociation()), 0x0124);
        // ... unless unknown callers are let in.
        settings->acceptUnknownValue = true;
        // No cache refresh happens between the two echoes, so the server reads acceptUnknownValue
        // from the settings on each command.
        EXPECT_EQ(echoStatus(user.getAssociation()), 0x0000);
    }
    store.stopService();
}
