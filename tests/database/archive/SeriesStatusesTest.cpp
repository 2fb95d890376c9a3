/*
 * Checks how series statuses drive the upload, compression and removal queues, the status resets
 * and summaries, the writes that take effect only for an unchanged series, and the row claims that
 * keep concurrent workers off the same series. SetUp stores one study and fixes day limits, batch
 * sizes and regional mode, so every test starts from the same settings. Tests change one setting
 * at a time and call a SeriesDAO lookup that appends ids to an output vector. The claim tests
 * write CLAIMED_BY and CLAIMED_AT with plain SQL to stand for other processes. The two other
 * singletons, the regional settings and ServerState, are switched around the calls that read them.
 */
#include "ArchiveFixture.h"

#include "database/archive/UnremovedPathsDAO.h"
#include "database/sql/RowClaims.h"
#include "database/sql/SqlDialect.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServerState.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// Fixture whose tests share the study stored in SetUp; every series a test makes belongs to it.
class SeriesStatusesTest : public ArchiveTest
{
protected:
    void SetUp() override
    {
        // The base fixture runs first, so storeStudy and storeSeries below have its database and
        // device ready.
        ArchiveTest::SetUp();
        // Both settings singletons are loaded before any setter runs, so the setters below
        // override the loaded values rather than being overwritten by them.
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->loadSettings(nullptr));
        // The compression test shows that a store days of 0 puts no upper age bound on
        // compression.
        settings()->setStoreDays(0, nullptr);
        settings()->setUncompresStoreDays(365, nullptr);
        // A batch of 30 is less than the 40 series of the upload test, so that test sees the bound
        // cut the queue.
        settings()->setStorWorkerCollectUploadTaskCount(30, nullptr);
        settings()->setStoreWorkerCollectRemoveTaskCount(30, nullptr);
        settings()->setStoreWorkerCollectCompresTaskCount(30, nullptr);
        settings()->setRemoveOldSeriesByStorTaskCount(100, nullptr);
        settings()->setRemoveByStorNotUploaded(false, nullptr);
        // With no upstream archive, removal by age does not require a series to be uploaded.
        RegionalPacsSettings::instance()->setRegionalEnabled(false, nullptr);
        m_studyId = storeStudy(studyValues("1.1"));
    }

    static ArchivingAndStorageSettings* settings() { return ArchivingAndStorageSettings::instance(); }

    // Returns ids in storing order, with uids made from the prefix and the index, e.g. "1.1.0" to
    // "1.1.39".
    QVector<int> makeSeries(int n, const QString& prefix)
    {
        QVector<int> ids;
        for (int i = 0; i < n; ++i)
            ids.append(storeSeries(m_studyId, prefix + QString::number(i)));
        return ids;
    }

    // An ASSERT inside this void helper fails the test but returns only from the helper, so the
    // calling test goes on after a failed statement.
    static void exec(const QString& sql)
    {
        SqlConnection c;
        c->prepare(sql);
        ASSERT_TRUE(c->exec()) << sql.toStdString() << " " << c->lastError().text().toStdString();
    }

    // Moves the import date of a series `days` into the past.
    static void importedDaysAgo(int seriesId, int days)
    {
        // Picks the date arithmetic of the running dialect; days 20 gives "NOW() - INTERVAL '20
        // DAY'" outside MySQL.
        const QString moment = SqlDialect::isMysql()
                                   ? QStringLiteral("DATE_SUB(SYSDATE(), INTERVAL %1 DAY)").arg(days)
                                   : QStringLiteral("NOW() - INTERVAL '%1 DAY'").arg(days);
        exec(QStringLiteral("UPDATE SERIES_STATUSES SET IMPORT_DATE = %1 WHERE SERIES_ID = %2").arg(moment).arg(seriesId));
    }

    // Two separate updates, so both statuses can be set to any pair, including pairs the worker
    // would not write, such as 2 and 3.
    static void setStatus(int seriesId, int uploaded, int compressed)
    {
        ASSERT_TRUE(SeriesDAO::updateUploadedStatus(seriesId, uploaded));
        ASSERT_TRUE(SeriesDAO::updateCompressedStatus(seriesId, compressed));
    }

    // A pid that no process of this pid namespace has: a child's, after it
    // ended.
    static qint64 endedPid()
    {
        // The child leaves with _exit at once, so it runs none of the parent's atexit handlers or
        // test teardown.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    // An owner of this host with the given pid, random part and pid space
    // (the parts of RowClaims::owner()).
    static QString ownerText(qint64 pid, const QString& random, const QString& space)
    {
        // The host is the first colon-separated field of this process's own owner text, so the
        // result is judged as a claim of this host.
        const QString host = RowClaims::owner().section(QLatin1Char(':'), 0, 0);
        // With pid 123, random "dead" and space "abcd1234" this gives "host:123:dead:abcd1234"; an
        // empty space leaves the three-field form of an older owner text.
        return QStringList{host, QString::number(pid), random}.join(QLatin1Char(':'))
               + (space.isEmpty() ? QString() : QLatin1Char(':') + space);
    }
    // The fourth field of this process's owner text; the pid-space test expects it to have eight
    // characters.
    static QString thisPidSpace() { return RowClaims::owner().section(QLatin1Char(':'), 3, 3); }

    int m_studyId = 0;
};

TEST_F(SeriesStatusesTest, UploadQueueIsBoundedOrderedAndStable)
{
    // Statuses 1 to 4 go to the first four series; the other 36 stay clear.
    const QVector<int> ids = makeSeries(40, "1.1.");
    setStatus(ids[0], 1, 0);
    setStatus(ids[1], 2, 0);
    setStatus(ids[2], 3, 0);
    setStatus(ids[3], 4, 0);

    // The queue starts with -7 to show that the lookup appends and keeps what the vector held.
    QVector<int> queue{-7};
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(queue));
    // 36 clear series plus the transient ids[2] make 37 candidates, cut to the 30 of the batch;
    // with -7 this gives 31.
    ASSERT_EQ(queue.size(), 31) << "the batch size bounds the queue; earlier entries stay";
    EXPECT_EQ(queue.takeFirst(), -7);
    EXPECT_TRUE(std::is_sorted(queue.begin(), queue.end()));
    // ids[0] and ids[1] are excluded, so in ascending id order the re-queued ids[2] comes first.
    EXPECT_EQ(queue.first(), ids[2]) << "a transient failure is due again, the series stored first come first";
    EXPECT_FALSE(queue.contains(ids[0]));
    EXPECT_FALSE(queue.contains(ids[1]));
    EXPECT_FALSE(queue.contains(ids[3]));

    QVector<int> again;
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(again));
    // A second lookup returns the same ids, so a lookup without claiming leaves the rows free.
    EXPECT_EQ(again, queue) << "collecting marks nothing";

    ASSERT_TRUE(settings()->setStorWorkerCollectUploadTaskCount(5, nullptr));
    again.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(again));
    // With a batch of 5, the first five of the earlier sorted queue come out.
    EXPECT_EQ(again, queue.mid(0, 5));
}

TEST_F(SeriesStatusesTest, RemovalByAgeHonoursStoreDaysRegionalArchiveAndBatch)
{
    const QVector<int> ids = makeSeries(5, "1.2.");
    // With 10 store days, ids[0] to ids[2] (20, 30, 40 days old) are due, while ids[3] (5 days)
    // and ids[4] (just imported) are not.
    ASSERT_TRUE(settings()->setStoreDays(10, nullptr));
    importedDaysAgo(ids[0], 20);
    importedDaysAgo(ids[1], 30);
    importedDaysAgo(ids[2], 40);
    importedDaysAgo(ids[3], 5);
    // Only ids[1] is uploaded, which matters once the regional archive is switched on below.
    setStatus(ids[1], 1, 0);

    QVector<int> queue;
    ASSERT_TRUE(SeriesDAO::findSeriesForRemove(queue));
    // Compared as sets, because this test does not fix the order of the removal queue.
    EXPECT_EQ(QSet<int>(queue.begin(), queue.end()), (QSet<int>{ids[0], ids[1], ids[2]}));

    ASSERT_TRUE(settings()->setStoreWorkerCollectRemoveTaskCount(2, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForRemove(queue));
    // Three are due, but the batch of 2 lets only two through.
    EXPECT_EQ(queue.size(), 2);

    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(true, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForRemove(queue));
    // ids[1], the only uploaded series, is the only one left.
    EXPECT_EQ(queue, QVector<int>{ids[1]}) << "with an upstream archive only uploaded series go";

    // The summary of the next removal batch never exceeds one batch.
    ServerState::getInstance()->currentExistedTaskTypes({ServerState::RemoveTask});
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(false, nullptr));
    long long due = -1;
    ASSERT_TRUE(SeriesDAO::getCountScheduledForRemove(due));
    // Regional mode is off again, so three series are due, but the count is capped at the batch of
    // 2.
    EXPECT_EQ(due, 2);
    ServerState::getInstance()->currentExistedTaskTypes({});
    ASSERT_TRUE(SeriesDAO::getCountScheduledForRemove(due));
    // With no task types in ServerState, the count is 0 even though series are due.
    EXPECT_EQ(due, 0);
}

TEST_F(SeriesStatusesTest, CompressionQueueTakesSeriesBetweenCompressAndRemoveAge)
{
    const QVector<int> ids = makeSeries(5, "1.3.");
    // Compression starts at 30 days: ids[0] (40) and ids[1] (100) are due, ids[2] (10) is too
    // young, ids[3] (50) has failed and ids[4] is new.
    ASSERT_TRUE(settings()->setUncompresStoreDays(30, nullptr));
    importedDaysAgo(ids[0], 40);
    importedDaysAgo(ids[1], 100);
    importedDaysAgo(ids[2], 10);
    importedDaysAgo(ids[3], 50);
    setStatus(ids[3], 0, 2); // a failed compression is not taken again

    QVector<int> queue;
    ASSERT_TRUE(SeriesDAO::findSeriesForCompression(queue));
    EXPECT_EQ(QSet<int>(queue.begin(), queue.end()), (QSet<int>{ids[0], ids[1]}));

    // With 60 store days, ids[1] at 100 days falls past the removal age and drops out, leaving
    // ids[0] at 40.
    ASSERT_TRUE(settings()->setStoreDays(60, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForCompression(queue));
    EXPECT_EQ(queue, QVector<int>{ids[0]}) << "older than the store days is due for removal instead";

    // With the removal age of 20 below the compression age of 30, no series lies between the two
    // bounds.
    ASSERT_TRUE(settings()->setStoreDays(20, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForCompression(queue));
    EXPECT_TRUE(queue.isEmpty()) << "store days below the compression age select nothing";

    // Resetting failed compressions makes ids[3] eligible again, and store days 0 takes away the
    // upper bound.
    ASSERT_TRUE(SeriesDAO::resetCompressingFailedStatus(nullptr));
    ASSERT_TRUE(settings()->setStoreDays(0, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForCompression(queue));
    EXPECT_TRUE(queue.contains(ids[3]));
}

TEST_F(SeriesStatusesTest, RemovalByStorageGroupsPerSeries)
{
    const QVector<int> ids = makeSeries(3, "1.4.");
    // A second device, so the instances of one series can lie on two storages.
    DicomStorageDevice other(-1, QStringLiteral("/data/s9"), true, 1);
    int otherId = 0;
    ASSERT_TRUE(DicomStorageDevicesDAO::insert(other, otherId));
    // ids[0] has two instances on the fixture's device and one on the other; ids[1] has one on the
    // other; ids[2] has none.
    storeInstance(ids[0], "1.4.0.1");
    storeInstance(ids[0], "1.4.0.2");
    storeInstance(ids[0], "1.4.0.3", "3", otherId);
    storeInstance(ids[1], "1.4.1.1", "1", otherId);
    setStatus(ids[0], 1, 0);

    QVector<int> queue;
    ASSERT_TRUE(SeriesDAO::findSeriesForRemoveByStorage(m_deviceId, queue));
    // Only ids[0] has instances on the fixture's device, and it appears once although it has two
    // there.
    EXPECT_EQ(queue, QVector<int>{ids[0]});
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForRemoveByStorage(otherId, queue));
    EXPECT_EQ(QSet<int>(queue.begin(), queue.end()), (QSet<int>{ids[0], ids[1]}));

    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(true, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForRemoveByStorage(otherId, queue));
    // With the regional archive on, only the uploaded ids[0] goes.
    EXPECT_EQ(queue, QVector<int>{ids[0]});
    // Removing not-uploaded series by storage is allowed again, so ids[1] comes back and both are
    // returned.
    ASSERT_TRUE(settings()->setRemoveByStorNotUploaded(true, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForRemoveByStorage(otherId, queue));
    EXPECT_EQ(queue.size(), 2);

    // The batch of this queue has its own setting; at 1 it cuts the two series to one.
    ASSERT_TRUE(settings()->setRemoveOldSeriesByStorTaskCount(1, nullptr));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForRemoveByStorage(otherId, queue));
    EXPECT_EQ(queue.size(), 1);
}

TEST_F(SeriesStatusesTest, DeprecatedSeriesAndVersion)
{
    const QVector<int> ids = makeSeries(3, "1.5.");
    QVector<int> queue;
    ASSERT_TRUE(SeriesDAO::findDeprecatedSeries(queue));
    EXPECT_TRUE(queue.isEmpty()) << "rows written by this release are current";
    // Any version other than SeriesDAO::currentVersion counts as deprecated, as the reset below
    // shows.
    ASSERT_TRUE(SeriesDAO::updateSeriesVersion(ids[1], 2.0f));
    ASSERT_TRUE(SeriesDAO::findDeprecatedSeries(queue));
    EXPECT_EQ(queue, QVector<int>{ids[1]});
    ASSERT_TRUE(SeriesDAO::updateSeriesVersion(ids[1], SeriesDAO::currentVersion));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findDeprecatedSeries(queue));
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(SeriesStatusesTest, ResetsAndSummaries)
{
    const QVector<int> ids = makeSeries(6, "1.6.");
    // Upload statuses 1, 2, 3 and 5 on four series; ids[4] and ids[5] stay clear.
    setStatus(ids[0], 1, 1);
    setStatus(ids[1], 2, 2);
    setStatus(ids[2], 3, 0);
    setStatus(ids[3], 5, 0);

    // The map starts with 9→9 to show that the summary adds keys and keeps earlier ones.
    QMap<int, int> counts{{9, 9}};
    ServerState::getInstance()->currentExistedTaskTypes({});
    ASSERT_TRUE(SeriesDAO::getCountScheduledForUpload(counts, nullptr));
    // Without an upload task, the summary writes zeros for keys 0 and 2 and counts nothing.
    EXPECT_EQ(counts, (QMap<int, int>{{0, 0}, {2, 0}, {9, 9}})) << "no upload task: zeros, nothing counted";

    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(true, nullptr));
    ServerState::getInstance()->currentExistedTaskTypes({ServerState::UploadTask});
    ASSERT_TRUE(ServerState::getInstance()->isServerHasUploadTask());
    counts.clear();
    ASSERT_TRUE(SeriesDAO::getCountScheduledForUpload(counts, nullptr));
    // Key 0 counts the two clear series plus the transient status 3, key 1 counts the uploaded
    // one, and key 2 counts statuses 2 and 5.
    EXPECT_EQ(counts, (QMap<int, int>{{0, 3}, {1, 1}, {2, 2}}));

    ASSERT_TRUE(SeriesDAO::resetForwardingFailedStatus(nullptr));
    counts.clear();
    ASSERT_TRUE(SeriesDAO::getCountScheduledForUpload(counts, nullptr));
    // Statuses 2 and 5 become 0, so key 0 grows to 5 and no key 2 is written into the cleared map.
    EXPECT_EQ(counts, (QMap<int, int>{{0, 5}, {1, 1}})) << "failures reset, the transient one kept as it was";
    // The transient status 3 survives the reset of failures.
    EXPECT_EQ(count(QString("SELECT UPLOADED FROM SERIES_STATUSES WHERE SERIES_ID = %1").arg(ids[2])), 3);

    // Resets one series' upload and compression statuses; nullptr here and a connection in the
    // next test both work.
    ASSERT_TRUE(SeriesDAO::resetSeriesStatuses(ids[0], nullptr));
    EXPECT_EQ(count(QString("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = %1").arg(ids[0])), 0);
    // The bulk resets clear each status column over all rows.
    ASSERT_TRUE(SeriesDAO::resetUploadedFlag());
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED <> 0"), 0);
    ASSERT_TRUE(SeriesDAO::resetCompressedFlag());
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES WHERE COMPRESSED <> 0"), 0);
    // ServerState is a singleton, so its task types are cleared here to keep them from leaking
    // into later tests.
    ServerState::getInstance()->currentExistedTaskTypes({});
}

TEST_F(SeriesStatusesTest, ResetInsideTheStoreTransaction)
{
    const int seriesId = storeSeries(m_studyId, "1.7.1");
    setStatus(seriesId, 1, 1);
    // A shared connection with an open transaction, so the reset runs inside the caller's
    // transaction, as it does while storing.
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->startTransaction());
    ASSERT_TRUE(SeriesDAO::resetSeriesStatuses(seriesId, connection));
    ASSERT_TRUE(connection->commitTransaction());
    // Read through another connection after the commit, so the reset is shown to be committed.
    EXPECT_EQ(count(QString("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = %1").arg(seriesId)), 0);
}

// An instance joins its series by itself only while neither status is set:
// otherwise nothing is inserted, and the caller resets and inserts in one
// transaction.
TEST_F(SeriesStatusesTest, ConditionalInsertOnlyIntoASeriesWithClearStatuses)
{
    // Each case gives the statuses to set first and whether the instance should then be inserted.
    struct Case
    {
        int uploaded;
        int compressed;
        bool inserted;
    };
    // Any nonzero status, in either column, blocks the insert.
    const Case cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {2, 3, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("uploaded %1, compressed %2").arg(c.uploaded).arg(c.compressed).toStdString());
        // Each case gets a fresh series, so the cases do not see each other's instances.
        const QString seriesUid = QString("1.8.%1").arg(++n);
        const int seriesId = storeSeries(m_studyId, seriesUid);
        setStatus(seriesId, c.uploaded, c.compressed);
        DicomValuesHolder values;
        values.setValue(SOPInstanceUID, seriesUid + ".1");
        values.setValue(SOPClassUID, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
        auto* series = new Series;
        series->setDatabaseId(seriesId);
        // The object is tied to its series row only through the database id set above, which is
        // what the DAO checks.
        std::unique_ptr<DicomObject> object(DicomObject::createFromDicomValues(values, series));
        object->setStorageDevice(new DicomStorageDevice(m_deviceId, QString()));

        // The flag starts opposite to the expected result, so the test passes only if the DAO
        // writes it.
        bool inserted = !c.inserted;
        ASSERT_TRUE(DicomObjectsDAO::insertIfSeriesStatusesClear(*object, nullptr, inserted));
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(count(QString("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SERIES_ID = %1").arg(seriesId)),
                  c.inserted ? 1 : 0);
        // UPLOADED * 10 + COMPRESSED packs both statuses into one number (2 and 3 give 23), which
        // shows neither was touched.
        EXPECT_EQ(count(QString("SELECT UPLOADED * 10 + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = %1")
                            .arg(seriesId)),
                  c.uploaded * 10 + c.compressed)
            << "the statuses are the caller's to reset";
    }
}

// A maintenance task's result is written only while the series holds the
// instances the task began with: an instance stored during an upload resets
// nothing (the status is still clear), so a plain write would mark the series
// done and the new instance would never be sent.
TEST_F(SeriesStatusesTest, TaskResultIsWrittenOnlyForAnUnchangedSeries)
{
    // Each case gives the instances stored before the task reads the series, a change made while
    // it runs, and whether its result is written.
    struct Case
    {
        const char* what;
        int instancesBefore;
        std::function<void(int seriesId, const QString& uid)> change;
        bool written;
    };
    const auto arrive = [this](int seriesId, const QString& uid) { storeInstance(seriesId, uid + ".new"); };
    const auto removeFirst = [](int seriesId, const QString&) {
        // The innermost select is wrapped in the derived table o because MySQL refuses a subquery
        // on the table being deleted from.
        exec(QString("DELETE FROM DICOM_OBJECTS WHERE ID = (SELECT MIN(ID) FROM (SELECT ID FROM DICOM_OBJECTS "
                     "WHERE SERIES_ID = %1) o)")
                 .arg(seriesId));
    };
    // The remove-and-arrive case keeps the count at 3, so the check has to notice more than the
    // number of instances.
    const Case cases[] = {
        {"unchanged", 3, [](int, const QString&) {}, true},
        {"empty and unchanged", 0, [](int, const QString&) {}, true},
        {"an instance arrived", 3, arrive, false},
        {"the first instance arrived", 0, arrive, false},
        {"an instance was removed", 3, removeFirst, false},
        {"one removed and one arrived", 3,
         [&](int seriesId, const QString& uid) {
             removeFirst(seriesId, uid);
             arrive(seriesId, uid);
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case runs for both the upload and the compression write, each on a new series.
        for (const bool upload : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (upload ? ", upload" : ", compression"));
            const QString uid = QString("1.9.%1").arg(++n);
            const int seriesId = storeSeries(m_studyId, uid);
            for (int i = 0; i < c.instancesBefore; ++i)
                storeInstance(seriesId, uid + "." + QString::number(i));

            SeriesDAO::Contents began;
            // The snapshot taken here is what the write compares the series against later.
            ASSERT_TRUE(SeriesDAO::readContents(seriesId, began));
            EXPECT_EQ(began.objectCount, c.instancesBefore);
            c.change(seriesId, uid);

            // Starting the flag at the opposite value proves the DAO set it.
            bool written = !c.written;
            ASSERT_TRUE(upload ? SeriesDAO::updateUploadedStatusUnlessChanged(seriesId, 1, began, written)
                               : SeriesDAO::updateCompressedStatusUnlessChanged(seriesId, 1, began, written));
            EXPECT_EQ(written, c.written);
            // A written result shows as 10 for the upload status and 1 for compression; a refused
            // one leaves both 0.
            EXPECT_EQ(count(QString("SELECT UPLOADED * 10 + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = %1")
                                .arg(seriesId)),
                      c.written ? (upload ? 10 : 1) : 0);
        }
    }
}

TEST_F(SeriesStatusesTest, TwoConcurrentClaimantsNeverShareASeries)
{
    const QVector<int> ids = makeSeries(60, "1.4.");
    // The claims are kept in SERIES_STATUSES and keyed by SERIES_ID.
    const RowClaims::Queue queue{QStringLiteral("SERIES_STATUSES"), QStringLiteral("SERIES_ID")};
    // Each claimant works as the maintenance worker does: it claims a few
    // series, stores their outcome and claims again, until none is left.
    auto work = [&queue](const QString& owner, QVector<qint64>& taken, bool& ok) {
        ok = true;
        for (;;) {
            QVector<qint64> batch;
            // Claims at most 5 unuploaded series in SERIES_ID order for this owner.
            if (!RowClaims::claim(queue, QStringLiteral("UPLOADED = 0"), SqlBindings{}, QStringLiteral("SERIES_ID"), 5,
                                  batch, owner)) {
                ok = false;
                return;
            }
            // An empty batch means no claimable series is left, which ends the loop.
            if (batch.isEmpty())
                return;
            for (qint64 id : batch)
                ok = SeriesDAO::updateUploadedStatus(int(id), 1) && ok;
            taken += batch;
        }
    };
    QVector<qint64> first, second;
    bool firstOk = false, secondOk = false;
    // The two owners differ in every field, so their claims never count as the same owner's.
    std::thread a([&] { work(QStringLiteral("test-a:1:a"), first, firstOk); });
    std::thread b([&] { work(QStringLiteral("test-b:2:b"), second, secondOk); });
    a.join();
    b.join();
    ASSERT_TRUE(firstOk);
    ASSERT_TRUE(secondOk);
    QSet<qint64> all;
    for (qint64 id : first)
        all.insert(id);
    for (qint64 id : second)
        EXPECT_FALSE(all.contains(id)) << "series " << id << " was claimed by both";
    for (qint64 id : second)
        all.insert(id);
    // The union covers all 60 series, and the sizes add up to 60, so none was missed and none was
    // taken twice.
    EXPECT_EQ(all.size(), ids.size());
    EXPECT_EQ(first.size() + second.size(), ids.size());
}

TEST_F(SeriesStatusesTest, ClaimsOfLiveProcessesAreSkippedAndExpiredOnesTakenOver)
{
    const QVector<int> ids = makeSeries(4, "1.5.");
    const QString longAgo = SqlDialect::isMysql() ? QStringLiteral("DATE_SUB(NOW(), INTERVAL 1 HOUR)")
                                                  : QStringLiteral("NOW() - INTERVAL '1 HOUR'");
    // ids[0] gets a fresh claim by another owner, ids[1] a claim an hour old.
    exec(QStringLiteral("UPDATE SERIES_STATUSES SET CLAIMED_BY = 'other:7:x', CLAIMED_AT = NOW() WHERE SERIES_ID = %1")
             .arg(ids[0]));
    exec(QStringLiteral("UPDATE SERIES_STATUSES SET CLAIMED_BY = 'dead:8:y', CLAIMED_AT = %1 WHERE SERIES_ID = %2")
             .arg(longAgo)
             .arg(ids[1]));

    // Counting looks at every series; the worker's claim skips the live claim.
    QVector<int> looked;
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(looked));
    // The lookup without claiming ignores claims and returns all four.
    EXPECT_EQ(looked, ids);
    QVector<int> claimed;
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(claimed, SeriesDAO::Queue::Claim));
    // Claiming skips the fresh claim on ids[0] but takes over the hour-old one on ids[1].
    EXPECT_EQ(claimed, (QVector<int>{ids[1], ids[2], ids[3]}));
    // The same for each of the other queues, where the series is due.
    storeInstance(ids[0], QStringLiteral("1.5.0.1"));
    importedDaysAgo(ids[0], 400);
    setStatus(ids[0], 1, 0);
    for (const auto& find : std::vector<std::function<bool(QVector<int>&)>>{
             [](QVector<int>& out) { return SeriesDAO::findSeriesForCompression(out, SeriesDAO::Queue::Claim); },
             [](QVector<int>& out) { return SeriesDAO::findSeriesForRemove(out, SeriesDAO::Queue::Claim); },
             [this](QVector<int>& out) {
                 return SeriesDAO::findSeriesForRemoveByStorage(m_deviceId, out, SeriesDAO::Queue::Claim);
             }}) {
        QVector<int> out;
        ASSERT_TRUE(find(out));
        EXPECT_FALSE(out.contains(ids[0]));
    }

    // The other process cannot take what this one holds until it is given back.
    const RowClaims::Queue queue{QStringLiteral("SERIES_STATUSES"), QStringLiteral("SERIES_ID")};
    QVector<qint64> theirs;
    // The other owner already holds ids[0], and ids[1] to ids[3] are held by this process's claims
    // above, so only ids[0] comes back.
    ASSERT_TRUE(RowClaims::claim(queue, QStringLiteral("1 = 1"), SqlBindings{}, QStringLiteral("SERIES_ID"), 10, theirs,
                                 QStringLiteral("other:7:x")));
    EXPECT_EQ(theirs, (QVector<qint64>{ids[0]}));
    // Gives back one claim and then the rest of this process's claims.
    ASSERT_TRUE(SeriesDAO::releaseClaim(ids[2]));
    ASSERT_TRUE(SeriesDAO::releaseClaims());
    theirs.clear();
    ASSERT_TRUE(RowClaims::claim(queue, QStringLiteral("1 = 1"), SqlBindings{}, QStringLiteral("SERIES_ID"), 10, theirs,
                                 QStringLiteral("other:7:x")));
    // With this process's claims given back, the other owner gets all four series.
    EXPECT_EQ(theirs, (QVector<qint64>{ids[0], ids[1], ids[2], ids[3]}));
}

TEST_F(SeriesStatusesTest, RefusedUploadWaitsInTheDatabaseForItsNextAttempt)
{
    const QVector<int> ids = makeSeries(2, "1.6.");
    SeriesDAO::Contents began;
    ASSERT_TRUE(SeriesDAO::readContents(ids[0], began));
    bool written = false;
    // Refused with status 3, a stored attempt count of 2 and an hour's wait before the next try.
    ASSERT_TRUE(SeriesDAO::updateUploadedStatusUnlessChanged(ids[0], 3, began, written, SeriesDAO::UploadRetry{2, 3600}));
    ASSERT_TRUE(written);
    int attempts = 0;
    ASSERT_TRUE(SeriesDAO::readUploadAttempts(ids[0], attempts));
    EXPECT_EQ(attempts, 2);
    QVector<int> queue;
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(queue));
    // Only ids[1] is queued while ids[0] waits.
    EXPECT_EQ(queue, (QVector<int>{ids[1]})) << "a series waiting for its next attempt was queued";

    // Due: queued again, its count kept for the next refusal.
    const QString past = SqlDialect::isMysql() ? QStringLiteral("DATE_SUB(NOW(), INTERVAL 1 SECOND)")
                                               : QStringLiteral("NOW() - INTERVAL '1 SECOND'");
    // Moving the retry time into the past makes ids[0] due, and it is queued again with its
    // attempt count kept.
    exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOAD_RETRY_AT = %1 WHERE SERIES_ID = %2").arg(past).arg(ids[0]));
    queue.clear();
    ASSERT_TRUE(SeriesDAO::findSeriesForUpload(queue));
    EXPECT_EQ(queue, ids);

    // A success, and an administrator's reset of a given-up series, start the
    // count again.
    ASSERT_TRUE(SeriesDAO::updateUploadedStatusUnlessChanged(ids[0], 1, began, written));
    ASSERT_TRUE(SeriesDAO::readUploadAttempts(ids[0], attempts));
    EXPECT_EQ(attempts, 0);
    // ids[1] is refused with status 4 and 10 attempts; the reset of failures clears its attempt
    // count as well as its status.
    ASSERT_TRUE(SeriesDAO::updateUploadedStatusUnlessChanged(ids[1], 4, began, written, SeriesDAO::UploadRetry{10, 0}));
    ASSERT_TRUE(SeriesDAO::resetForwardingFailedStatus(nullptr));
    ASSERT_TRUE(SeriesDAO::readUploadAttempts(ids[1], attempts));
    EXPECT_EQ(attempts, 0);
}

// Whatever fraction of a second the refusal falls on: MariaDB keeps whole
// seconds, and a due time cut down to one came up to a second early. The wait
// is kept on the database's clock, so it is measured on that clock: the host's
// wall clock may be slewed against the monotonic one by milliseconds a second.
TEST_F(SeriesStatusesTest, RefusedUploadIsNotQueuedBeforeItsWaitHasPassed)
{
    const QVector<int> ids = makeSeries(1, "1.7.");
    SeriesDAO::Contents began;
    ASSERT_TRUE(SeriesDAO::readContents(ids[0], began));
    // Reads the database clock in milliseconds; SYSDATE(3) and clock_timestamp() give the time of
    // execution, not the statement or transaction start.
    const auto databaseMs = [] {
        SqlConnection c;
        c->prepare(SqlDialect::isMysql()
                       ? QStringLiteral("SELECT CAST(FLOOR(UNIX_TIMESTAMP(SYSDATE(3)) * 1000) AS SIGNED)")
                       : QStringLiteral("SELECT FLOOR(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::BIGINT"));
        EXPECT_TRUE(c->exec() && c->next()) << c->lastError().text().toStdString();
        return c->value(0).toLongLong();
    };
    // Four refusals, spaced apart by the sleep at the end of each trial, so they fall on different
    // fractions of a second.
    for (int trial = 0; trial < 4; ++trial) {
        bool written = false;
        const qint64 refusedAt = databaseMs();
        QElapsedTimer sinceRefusal;
        sinceRefusal.start();
        // A refusal with a one-second wait.
        ASSERT_TRUE(SeriesDAO::updateUploadedStatusUnlessChanged(ids[0], 3, began, written, SeriesDAO::UploadRetry{1, 1}));
        ASSERT_TRUE(written);
        QVector<int> queue;
        qint64 lookEnded = refusedAt;
        // Polls every 10 ms for up to 10 seconds until the series is queued again.
        while (queue.isEmpty() && sinceRefusal.elapsed() < 10000) {
            ASSERT_TRUE(SeriesDAO::findSeriesForUpload(queue));
            // The database time is read after each look, so waited is measured to the end of the
            // look that queued the series.
            lookEnded = databaseMs();
            if (queue.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(queue, ids) << "not queued again once due";
        const qint64 waited = lookEnded - refusedAt;
        // A look that ends less than 1000 ms after the refusal must not have queued it.
        EXPECT_GE(waited, 1000) << "queued again by a look that ended " << waited
                                << " ms after a refusal with a wait of one second";
        // Gives back any claims, so the next trial starts with the series free.
        ASSERT_TRUE(SeriesDAO::releaseClaims());
        // The next refusal on another fraction of the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(230));
    }
}

TEST_F(SeriesStatusesTest, PathsOfAnotherRunningProcessAreNotCollected)
{
    const QVector<int> ids = makeSeries(1, "1.7.");
    int mine = 0, theirs = 0;
    // mine keeps the owner the DAO writes; theirs is then changed to another process's owner text.
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/data/s1/a.bak.bak"), mine));
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/data/s1/b.bak.bak"), theirs));
    exec(QStringLiteral("UPDATE DICOM_UNREMOVED_PATHS SET OWNER = 'other:9:z' WHERE ID = %1").arg(theirs));
    // Returns the sorted ids of the paths that getAll currently lets be collected.
    const auto collectable = [] {
        QHash<int, QString> paths;
        EXPECT_TRUE(UnremovedPathsDAO::getAll(paths));
        QList<int> keys = paths.keys();
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    // An owner that holds no claim has stopped (or works on nothing).
    EXPECT_EQ(collectable(), (QList<int>{mine, theirs}));
    exec(QStringLiteral("UPDATE SERIES_STATUSES SET CLAIMED_BY = 'other:9:z', CLAIMED_AT = NOW() WHERE SERIES_ID = %1")
             .arg(ids[0]));
    // While other:9:z holds a fresh claim, its path is held back.
    EXPECT_EQ(collectable(), (QList<int>{mine}));
    const QString longAgo = SqlDialect::isMysql() ? QStringLiteral("DATE_SUB(NOW(), INTERVAL 1 HOUR)")
                                                  : QStringLiteral("NOW() - INTERVAL '1 HOUR'");
    // With no WHERE clause, every claim becomes an hour old, so the claim counts as expired and
    // the path is collectable again.
    exec(QStringLiteral("UPDATE SERIES_STATUSES SET CLAIMED_AT = %1").arg(longAgo));
    EXPECT_EQ(collectable(), (QList<int>{mine, theirs}));

    // A killed process of this host: its claim is fresh, but no process has
    // its pid, so its paths are collected at once, and its claim given back.
    const QString killed = ownerText(endedPid(), QStringLiteral("dead"), thisPidSpace());
    exec(QStringLiteral("UPDATE DICOM_UNREMOVED_PATHS SET OWNER = '%1' WHERE ID = %2").arg(killed).arg(theirs));
    exec(QStringLiteral("UPDATE SERIES_STATUSES SET CLAIMED_BY = '%1', CLAIMED_AT = NOW() WHERE SERIES_ID = %2")
             .arg(killed)
             .arg(ids[0]));
    EXPECT_EQ(collectable(), (QList<int>{mine, theirs}));
    // Collecting the paths also gave back the dead owner's claim.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE CLAIMED_BY IS NOT NULL")), 0);
}

// A pid is checked only where it means the process that wrote it: the
// owner's host and PID namespace. A process of another namespace (a
// container with the host's name) or an owner text of an older version is
// judged by the time of its claim, however its pid looks from here.
TEST_F(SeriesStatusesTest, ClaimsAreReleasedByPidOnlyForOwnersOfThisPidSpace)
{
    const qint64 ended = endedPid();
    const QString space = thisPidSpace();
    // The pid space is eight characters, which the owner texts below rely on.
    ASSERT_EQ(space.size(), 8);
    // Picks a space that differs from this one whatever this one is.
    const QString otherSpace = space == QLatin1String("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
    struct Case
    {
        QString owner;
        bool released;
        const char* what;
    };
    // Only owners of this host and this pid space whose process has ended are released; a suffix
    // after the space, as in "/hl7-1", still counts as that process.
    const std::vector<Case> cases{
        {ownerText(ended, QStringLiteral("a1"), otherSpace), false, "same host, another pid namespace"},
        {ownerText(1, QStringLiteral("a2"), otherSpace), false, "same host, another namespace's pid 1"},
        {ownerText(ended, QStringLiteral("a3"), QString()), false, "an owner written by an older version"},
        {ownerText(ended, QStringLiteral("a4"), space) + QStringLiteral("/hl7-1"), true,
         "a part of a process of this namespace that ended"},
        {ownerText(ended, QStringLiteral("a5"), space), true, "this namespace, the process ended"},
        {ownerText(qint64(::getppid()), QStringLiteral("a6"), space), false, "this namespace, the process runs"},
        {QStringLiteral("elsewhere:%1:a7:%2").arg(ended).arg(space), false, "another host"},
    };
    const QVector<int> ids = makeSeries(int(cases.size()), "1.9.");
    for (size_t i = 0; i < cases.size(); ++i)
        exec(QStringLiteral("UPDATE SERIES_STATUSES SET CLAIMED_BY = '%1', CLAIMED_AT = NOW() WHERE SERIES_ID = %2")
                 .arg(cases[i].owner)
                 .arg(ids[int(i)]));

    // Releases the claims of dead owners of this host in the given queue table at once.
    RowClaims::releaseDeadOwnersOfThisHost({QStringLiteral("SERIES_STATUSES"), QStringLiteral("SERIES_ID")});
    for (size_t i = 0; i < cases.size(); ++i) {
        const int held = count(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE SERIES_ID = %1 AND "
                                              "CLAIMED_BY IS NOT NULL")
                                   .arg(ids[int(i)]));
        // A released claim leaves CLAIMED_BY empty, so the row count is 0; a kept one gives 1.
        EXPECT_EQ(held, cases[i].released ? 0 : 1) << cases[i].what << ": " << cases[i].owner.toStdString();
    }
    // This process's own owner text names its pid space.
    EXPECT_EQ(RowClaims::owner().split(QLatin1Char(':')).size(), 4);
    // The owner text must fit in 64 characters.
    EXPECT_LE(RowClaims::owner().size(), 64);
}
