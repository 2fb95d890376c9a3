#include "StoreTestSupport.h"
#include "support/TestSupport.h"

#include "core/DiskUtils.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "dicom/store/DiskFreeSpaceCheckerThread.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"


namespace {

// Levels are set relative to what the test's folder measures, with margins
// far wider than what other processes can change meanwhile.
constexpr int margin = 1000;

class DiskFreeSpaceCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES")));
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setRemoveOldSeriesByStorEnable(false, nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setRemoveOldSeriesByStorThresold(0, nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(-1, nullptr));
        m_free = static_cast<int>(DiskUtils::getFreeDiskSpaceInMegaBytes(m_dir.path()));
        ASSERT_GT(m_free, 3 * margin) << "the test needs some free space where it runs";
        m_real = addDevice(m_dir.path());
        m_missing = addDevice(m_dir.filePath(QStringLiteral("not-there")));
    }

    static int addDevice(const QString& path)
    {
        DicomStorageDevice device(-1, path, true, 0);
        int id = 0;
        EXPECT_TRUE(DicomStorageDevicesDAO::insert(device, id));
        return id;
    }

    static int storedFreeSpace(int id)
    {
        return countRows(QStringLiteral("SELECT FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ID = %1").arg(id));
    }

    QTemporaryDir m_dir;
    int m_free = 0;
    int m_real = 0;
    int m_missing = 0;
};

TEST_F(DiskFreeSpaceCheckerTest, StoresTheMeasuredSpaceAndReportsAnUnavailableDeviceOnce)
{
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(m_free - 2 * margin, nullptr));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(m_free - margin - margin / 2, nullptr));
    EventRecorder events;
    DiskFreeSpaceCheckerThread checker;
    checker.updateDeviceFreeSpace();
    checker.updateDeviceFreeSpace();

    EXPECT_NEAR(storedFreeSpace(m_real), m_free, margin);
    EXPECT_EQ(storedFreeSpace(m_missing), 0);
    EXPECT_EQ(events.types(), QList<EventType>{UnavailableStorageEventType})
        << "a device with room above the notify level raises nothing; the unavailable one once";
}

// Each event is raised once per device when it enters the condition, however
// many measurements see it.
TEST_F(DiskFreeSpaceCheckerTest, RaisesEachCrossingOnce)
{
    struct Case
    {
        const char* name;
        int reserve;
        int notifyLevel;
        EventType expected;
    };
    const std::vector<Case> cases = {
        {"room but below the notify level", m_free - margin, m_free + margin, RunningOutFreeSpaceEventType},
        {"no room above the reserve", m_free + margin, -1, FreeSpaceIsOverEventType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Devices that have not been announced yet.
        ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET NOTIFIED_CONDITION = 0")));
        ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(c.reserve, nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(c.notifyLevel, nullptr));
        EventRecorder events;
        DiskFreeSpaceCheckerThread checker;
        for (int i = 0; i < 3; ++i)
            checker.updateDeviceFreeSpace();
        EXPECT_EQ(events.count(c.expected), 1);
        EXPECT_EQ(events.count(UnavailableStorageEventType), 1);
        EXPECT_EQ(events.types().size(), 2);
    }
}

// Two checkers stand for two server processes on one database, or one
// process before and after a restart: a condition one has announced is not
// announced again by the other; once the device has room again, the next
// entry into the condition is announced, by whichever measures it first.
TEST_F(DiskFreeSpaceCheckerTest, AnnouncesAConditionOnceAcrossProcessesAndAgainAfterItCleared)
{
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(m_free - 2 * margin, nullptr));
    const int runningOut = m_free + margin;
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(runningOut, nullptr));
    EventRecorder events;
    DiskFreeSpaceCheckerThread first;
    DiskFreeSpaceCheckerThread second;
    first.updateDeviceFreeSpace();
    second.updateDeviceFreeSpace();
    first.updateDeviceFreeSpace();
    EXPECT_EQ(events.count(RunningOutFreeSpaceEventType), 1);
    EXPECT_EQ(events.count(UnavailableStorageEventType), 1);

    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(0, nullptr));
    second.updateDeviceFreeSpace();
    EXPECT_EQ(events.count(RunningOutFreeSpaceEventType), 1) << "room again is not an event";
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(runningOut, nullptr));
    second.updateDeviceFreeSpace();
    first.updateDeviceFreeSpace();
    EXPECT_EQ(events.count(RunningOutFreeSpaceEventType), 2) << "running out again after room is announced once more";
    EXPECT_EQ(events.count(UnavailableStorageEventType), 1) << "the missing device never had room";

    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(m_free + margin, nullptr));
    first.updateDeviceFreeSpace();
    second.updateDeviceFreeSpace();
    EXPECT_EQ(events.count(FreeSpaceIsOverEventType), 1) << "from running out to no room at all";
}

TEST_F(DiskFreeSpaceCheckerTest, NotifyLevelAtOrBelowTheReserveNeverWarns)
{
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(m_free - margin, nullptr));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setNotifyFreeSpaceLimit(m_free - margin, nullptr));
    EventRecorder events;
    DiskFreeSpaceCheckerThread checker;
    checker.updateDeviceFreeSpace();
    EXPECT_EQ(events.count(RunningOutFreeSpaceEventType), 0);
}

// Unlike the events, the request to free space repeats at every measurement
// while the device stays below the threshold; a device that cannot be
// measured never asks.
TEST_F(DiskFreeSpaceCheckerTest, AsksToFreeUpStorageAtEveryMeasurementBelowTheThreshold)
{
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(m_free - margin, nullptr));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setRemoveOldSeriesByStorThresold(m_free + margin, nullptr));
    DiskFreeSpaceCheckerThread checker;
    QList<int> requests;
    QObject::connect(&checker, &DiskFreeSpaceCheckerThread::freeUpStorage, &checker,
                     [&requests](int id) { requests << id; }, Qt::DirectConnection);

    checker.updateDeviceFreeSpace();
    EXPECT_EQ(requests.count(), 0) << "auto-removal is off";

    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setRemoveOldSeriesByStorEnable(true, nullptr));
    checker.updateDeviceFreeSpace();
    checker.updateDeviceFreeSpace();
    EXPECT_EQ(requests, (QList<int>{m_real, m_real}));
}

// The wait after the start returns with every device measured: a store
// that comes then finds the space stored, with no look later. So does a
// second start.
TEST_F(DiskFreeSpaceCheckerTest, ThreadMeasuresBeforeItsStartReturnsAndStopsWhenAsked)
{
    ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(1, nullptr));
    DiskFreeSpaceCheckerThread checker;
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = -5")));
        checker.startMeasuring();
        ASSERT_TRUE(checker.waitForFirstMeasurement(30000));
        EXPECT_TRUE(checker.waitForFirstMeasurement(0)) << "a second wait returns at once";
        EXPECT_NEAR(storedFreeSpace(m_real), m_free, margin) << "start " << start;
        EXPECT_EQ(storedFreeSpace(m_missing), 0) << "start " << start;
        checker.quit();
        EXPECT_TRUE(checker.wait(5000));
    }
}

} // namespace
