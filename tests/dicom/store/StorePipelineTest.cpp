/*
 * Exercises the path a received DICOM file takes into the archive. StoreDicomFileOperationHandler
 * runs its chain of commands (among them LoadIncomingDicomObjectCommand, SaveFileToStorageCommand
 * and AddDicomObjectToDatabaseCommand) over a PipelineContext that holds a
 * StoreDicomFileContextData record. Each test then checks the files left under the temporary and
 * storage folders, the row counts of the study, series, status and object tables, and the events
 * an EventRecorder caught. Several tests run single commands and their rollbacks by hand to reach
 * the states between steps. State is shared through the database, the settings singletons,
 * RecentSeries' memory of the series a thread has filed into, and the RegionalPacsCMoveRequests
 * singleton, so each test or case first clears what it relies on.
 */
#include "StoreTestSupport.h"
#include "support/TestSupport.h"

#include "core/pipeline/PipelineContext.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "dicom/store/AddDicomObjectToDatabaseCommand.h"
#include "dicom/store/ArchiveLookup.h"
#include "dicom/store/LoadIncomingDicomObjectCommand.h"
#include "dicom/store/RecentSeries.h"
#include "dicom/store/RegionalPacsCMoveRequests.h"
#include "dicom/store/SaveFileToStorageCommand.h"
#include "dicom/store/StorageUtils.h"
#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationHandler.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "hl7/service/Hl7Fixtures.h"
#include "hl7/service/Hl7Hooks.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Free space every device must keep, set in SetUp as the services' free-disk-space limit. The
// device choice needs stored free space strictly above the file's whole MiB plus this reserve. So
// a device stored with 15 MiB free refuses a 5 MiB file, because 10 + 5 is not above 15, while one
// with 16 MiB takes it.
constexpr int reserveMb = 10;

// Each test gets a fresh temporary folder with "tmp" and "storage" subfolders and one enabled
// device rooted at "storage", whose ID is kept in m_deviceId. The settings are reloaded and reset
// on every SetUp, so a test may change them without restoring them.
class StorePipelineTest : public ::testing::Test
{
public:
    // The database is shared between tests, so SetUp empties the tables the tests count before
    // anything else runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // DICOM_SERIES and SERIES_STATUSES are not named here, yet the later row counts expect
        // them to start at zero. Clearing the studies must therefore take their rows with it.
        for (const char* table : {"DICOM_OBJECTS", "DICOM_STUDIES", "DICOM_STORAGE_DEVICES", "DICOM_UNREMOVED_PATHS"})
            ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM ") + table));
        // Loads each settings singleton from its store before the setters below override single
        // values. The settings a test changes are therefore back to a known state at the next
        // test.
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->loadSettings(nullptr));
        // Makes the fixed reserve that StorageChoice and FileSizeCountsInWholeMegabytes compute
        // with.
        ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(reserveMb, nullptr));
        // With overwriting off, a duplicate instance changes nothing. The overwrite tests turn it
        // on explicitly.
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImg(false, nullptr));
        // Both regional settings off keep the handler at four steps. They also make sure no
        // instance is held back for a retrieve, as AwaitedInstanceIsLeftForTheRetrieve shows
        // happens when both are on.
        ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(false, nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalExtSearch(false, nullptr));
        // Received files are written to m_tmp, and archived files are expected under m_storage.
        // Keeping them in separate folders lets each be checked for emptiness on its own.
        m_tmp = m_dir.filePath(QStringLiteral("tmp"));
        m_storage = m_dir.filePath(QStringLiteral("storage"));
        ASSERT_TRUE(QDir().mkpath(m_tmp));
        ASSERT_TRUE(QDir().mkpath(m_storage));
        // The stored free space of 100000 MiB is far above any test file plus the reserve, so the
        // device choice never fails unless a test lowers it.
        m_deviceId = addDevice(m_storage, 100000);
    }

    // Inserts a storage-device row with the given stored free space and enabled flag, and returns
    // the ID the DAO reports back through `id`. A failed insert is recorded with EXPECT and
    // returns 0, so the test goes on but its checks will fail.
    static int addDevice(const QString& path, int freeMb, bool enabled = true)
    {
        DicomStorageDevice device(-1, path, enabled, freeMb);
        int id = 0;
        EXPECT_TRUE(DicomStorageDevicesDAO::insert(device, id));
        return id;
    }

    // A file as the C-STORE handler leaves it: a new UUID in the temporary folder.
    QString received(const TestInstance& instance)
    {
        // The braced UUID string makes every received file's name unique, so files from repeated
        // or concurrent stores never collide in m_tmp.
        const QString path = m_tmp + QLatin1Char('/') + QUuid::createUuid().toString();
        // A write failure is recorded but the path is still returned. The store that follows then
        // fails on a missing file.
        EXPECT_TRUE(writeDicomFile(path, instance));
        return path;
    }

    // For tests that need only the outcome; the refusal goes into a throwaway record.
    static bool store(const QString& path)
    {
        StoreDicomFileContextData record;
        return store(path, record);
    }

    // Runs the pipeline on `record` for the file at `path`; the record's
    // refusal then says why a run failed.
    static bool store(const QString& path, StoreDicomFileContextData& record)
    {
        // setContextData keeps a copy of the record, and the copy is never read back here. The
        // caller still reads `refusal` afterwards through `->`, so that copy and the caller's
        // record must share what `refusal` points to.
        record.filePath = path;
        PipelineContext context;
        context.setContextData(record);
        StoreDicomFileOperationHandler handler;
        // True only when every step of the handler succeeded. A refused data set and a resource
        // fault both give false and differ only in the refusal's reason.
        return handler.process(&context);
    }

    // The expected archive location. It is the storage root, a fixed run of folders, the patient
    // ID, the study UID, and a file name made of "OT." plus the SOP Instance UID.
    // KnownSeriesIsFiledAsALookUpWouldFileIt swaps the root and the patient folder in this string
    // to predict where a file lands.
    QString archivePath(const TestInstance& instance) const
    {
        return m_storage + QStringLiteral("/2024/01/31/P/") + instance.patientId + QLatin1Char('/') + instance.studyUid
               + QStringLiteral("/OT.") + instance.sopUid;
    }

    // Every file under a folder, hidden ones included.
    static QStringList filesUnder(const QString& folder)
    {
        QStringList files;
        // Hidden and System entries are listed too, so no leftover or set-aside file escapes the
        // checks that a folder is empty or holds exactly the expected files.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    // Summarises the archive as "studies series statuses objects", for example "1 1 1 2" for one
    // study with one series, its status row and two instances. countRows returns the value of the
    // query's single cell.
    static QString rows()
    {
        return QStringLiteral("%1 %2 %3 %4")
            .arg(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES")))
            .arg(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES")))
            .arg(countRows(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES")))
            .arg(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")));
    }

    // Same study and series as a default TestInstance but another SOP Instance UID, so it joins
    // the series the default instance created.
    static TestInstance secondOfSeries()
    {
        TestInstance second;
        second.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.2");
        return second;
    }

    // Removed with its contents when the fixture is destroyed, so every test starts from empty
    // folders.
    QTemporaryDir m_dir;
    QString m_tmp;
    QString m_storage;
    // Reassigned by KnownSeriesIsFiledAsALookUpWouldFileIt, which recreates the devices in every
    // case.
    int m_deviceId = 0;
};

TEST_F(StorePipelineTest, NewInstanceIsFiledRecordedAndAnnouncedAfterTheCommit)
{
    // Created before the store so that every event the run raises is counted.
    EventRecorder events;
    const TestInstance instance;
    const QString path = received(instance);
    // Read before the store, because a successful store leaves nothing in m_tmp.
    const QByteArray sent = readAll(path);

    ASSERT_TRUE(store(path));
    // The archived file must hold exactly the received bytes.
    EXPECT_EQ(readAll(archivePath(instance)), sent);
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 1"));
    // countRows returns the single value, so this compares the object's device ID with the one
    // device created in SetUp.
    EXPECT_EQ(countRows(QStringLiteral("SELECT STORAGE_DEVICE_ID FROM DICOM_OBJECTS")), m_deviceId);
    EXPECT_EQ(events.count(NewStudyReceivedEventType), 1);
    EXPECT_EQ(events.count(NewSeriesReceivedEventType), 1);
    EXPECT_EQ(events.count(SaveFileFailedEventType), 0);
    // For each new-study event the recorder notes whether the study's row was committed when the
    // event arrived. One event is expected, and it must see the row committed.
    EXPECT_EQ(events.studyCommittedAtEvent(), QList<bool>{true}) << "announced before its row was committed";
}

// A second instance joins the existing study and series. It adds only an object row, clears the
// series' statuses and raises no events.
TEST_F(StorePipelineTest, NewInstanceInAnExistingSeriesResetsItsStatusesWithoutAnnouncing)
{
    ASSERT_TRUE(store(received(TestInstance())));
    // Marks the series as uploaded and compressed so that the reset the next store must do can be
    // seen.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 1")));

    EventRecorder events;
    ASSERT_TRUE(store(received(secondOfSeries())));
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 2"));
    // The one status row's two flags are summed, so 0 means both were cleared.
    EXPECT_EQ(countRows(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES")), 0);
    EXPECT_TRUE(events.types().isEmpty());
    EXPECT_EQ(filesUnder(m_storage).size(), 2);
}

// A resend of an archived instance with different pixels still reports success. The archived
// bytes, the rows and the UPLOADED status stay as they were, and the received file is deleted.
TEST_F(StorePipelineTest, DuplicateWithOverwritingOffChangesNothing)
{
    const TestInstance first;
    ASSERT_TRUE(store(received(first)));
    const QByteArray archived = readAll(archivePath(first));
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1")));

    EventRecorder events;
    TestInstance again = first;
    // Different pixels make the resend's file differ from the archived one, so an overwrite would
    // be visible in the bytes.
    again.pixels = QByteArray(64, 'y');
    ASSERT_TRUE(store(received(again)));
    EXPECT_EQ(readAll(archivePath(first)), archived);
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    EXPECT_EQ(filesUnder(m_storage).size(), 1);
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 1"));
    // The status set before the resend survives, which shows that the series was not treated as
    // changed.
    EXPECT_EQ(countRows(QStringLiteral("SELECT UPLOADED FROM SERIES_STATUSES")), 1);
    EXPECT_TRUE(events.types().isEmpty());
}

// With overwriting on, the resend's bytes replace the archived file in place. No second file or
// set-aside copy remains, and the series' UPLOADED status is reset.
TEST_F(StorePipelineTest, DuplicateWithOverwritingOnReplacesTheFileAndResetsStatuses)
{
    const TestInstance first;
    ASSERT_TRUE(store(received(first)));
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1")));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImg(true, nullptr));

    EventRecorder events;
    TestInstance again = first;
    again.pixels = QByteArray(64, 'y');
    const QString path = received(again);
    const QByteArray sent = readAll(path);
    ASSERT_TRUE(store(path));
    EXPECT_EQ(readAll(archivePath(first)), sent);
    // Exactly one file under the storage root means any copy of the old file kept during the
    // replacement has been removed.
    EXPECT_EQ(filesUnder(m_storage), QStringList{archivePath(first)}) << "the replaced file was not cleared away";
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 1"));
    EXPECT_EQ(countRows(QStringLiteral("SELECT UPLOADED FROM SERIES_STATUSES")), 0);
    // Replacing an instance of a known study and series raises neither announcement.
    EXPECT_EQ(events.count(NewStudyReceivedEventType) + events.count(NewSeriesReceivedEventType), 0);
}

// Each failing step undoes everything: no file in the storage or the
// temporary folder, no rows, one save-failure event, no announcement.
TEST_F(StorePipelineTest, EveryFailingStepRollsBackEverything)
{
    // receive writes the case's file into m_tmp. breakIt spoils the archive before the run, and
    // mendIt undoes that afterwards so later cases start sound. afterTheMove marks a failure that
    // comes once the file already sits at its archive path.
    struct Case
    {
        const char* name;
        std::function<QString(StorePipelineTest&)> receive;
        std::function<void(StorePipelineTest&)> breakIt;
        std::function<void(StorePipelineTest&)> mendIt;
        bool afterTheMove;
    };
    // For cases whose fault lies in the file itself and that need no breaking or mending.
    const auto nothing = [](StorePipelineTest&) {};
    const auto instance = [](StorePipelineTest& t) { return t.received(TestInstance()); };
    // Builds a receive function that writes a default instance with the UID member given by
    // pointer-to-member cleared, for example the SOP Instance UID.
    const auto without = [](QString TestInstance::*uid) {
        return [uid](StorePipelineTest& t) {
            TestInstance bad;
            (bad.*uid).clear();
            return t.received(bad);
        };
    };
    const std::vector<Case> cases = {
        {"unreadable file",
         [](StorePipelineTest& t) {
             // 300 copies of a single byte, written straight into m_tmp so that the file cannot be
             // read as a data set at all.
             const QString path = t.m_tmp + QStringLiteral("/garbage");
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray(300, '\x07'));
             return path;
         },
         nothing, nothing, false},
        {"truncated data set",
         [](StorePipelineTest& t) {
             // The large pixel block is written whole and then cut by 100 bytes. The file starts
             // as a valid one but ends early.
             TestInstance big;
             big.pixels = QByteArray(8192, 'z');
             const QString path = t.received(big);
             QFile file(path);
             file.resize(file.size() - 100);
             return path;
         },
         nothing, nothing, false},
        {"no SOP Instance UID", without(&TestInstance::sopUid), nothing, nothing, false},
        {"no Study Instance UID", without(&TestInstance::studyUid), nothing, nothing, false},
        {"no enabled storage", instance,
         [](StorePipelineTest&) { runSql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0")); },
         [](StorePipelineTest&) { runSql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 1")); }, false},
        {"storage directory vanished", instance,
         [](StorePipelineTest& t) { QDir(t.m_storage).removeRecursively(); },
         [](StorePipelineTest& t) {
             // The pipeline must not recreate a vanished storage root. mendIt checks this before
             // making the folder again for the next cases.
             EXPECT_FALSE(QFileInfo::exists(t.m_storage)) << "the storage root was made again";
             QDir().mkpath(t.m_storage);
         },
         false},
        {"instance row refused after the move", instance,
         [](StorePipelineTest&) {
             // The CHECK refuses only the default instance's SOP UID. The object insert therefore
             // fails after SaveFileToStorageCommand has already moved the file into storage, and
             // the rollback must remove it from there.
             ASSERT_TRUE(runSql(QStringLiteral("ALTER TABLE DICOM_OBJECTS ADD CONSTRAINT QV_REFUSE CHECK "
                                               "(SOP_INSTANCE_UID <> '1.2.826.0.1.3680043.9.7002.1.1.1')")));
         },
         [](StorePipelineTest&) {
             // Dropped by name so that later cases and tests can insert that UID again.
             ASSERT_TRUE(runSql(QStringLiteral("ALTER TABLE DICOM_OBJECTS DROP CONSTRAINT QV_REFUSE")));
         },
         true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is received before the archive is broken, so breaking storage or devices cannot
        // stop the received file from being written.
        const QString path = c.receive(*this);
        c.breakIt(*this);
        // A fresh recorder per case keeps each case's event counts separate.
        EventRecorder events;
        EXPECT_FALSE(store(path));
        // Mended before the checks, so a failed check still leaves the archive whole for the next
        // case.
        c.mendIt(*this);
        EXPECT_TRUE(filesUnder(m_tmp).isEmpty()) << filesUnder(m_tmp).join(' ').toStdString();
        EXPECT_TRUE(filesUnder(m_storage).isEmpty()) << filesUnder(m_storage).join(' ').toStdString();
        // Even the case that fails at the insert leaves no study, series or status row, so all
        // rows of a run are rolled back together.
        EXPECT_EQ(rows(), QStringLiteral("0 0 0 0"));
        EXPECT_EQ(events.count(SaveFileFailedEventType), 1);
        EXPECT_EQ(events.count(NewStudyReceivedEventType) + events.count(NewSeriesReceivedEventType), 0);
        // When the failure comes after the move, the save-failure event names the archive path
        // rather than the received file.
        if (c.afterTheMove)
            EXPECT_EQ(events.lastFailedFileName(), archivePath(TestInstance()));
        // The rollback must delete its own file. Leaving the path in DICOM_UNREMOVED_PATHS for
        // later removal would fail this check.
        EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")), 0)
            << "nothing was left for the garbage collector";
    }
}

// With overwriting on, a resend updates the archived instance's row. A trigger makes that update
// fail, and the test checks that the archived bytes come back.
TEST_F(StorePipelineTest, FailedOverwritePutsTheArchivedFileBack)
{
    // The two database drivers need different trigger syntax, so the driver name decides which
    // statements run.
    const bool postgres = TestSupport::driverName() == QLatin1String("QPSQL");
    const TestInstance first;
    ASSERT_TRUE(store(received(first)));
    const QByteArray archived = readAll(archivePath(first));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImg(true, nullptr));
    // The row update is the last write before the commit.
    if (postgres) {
        // PostgreSQL triggers call a function, so one that always raises is created first.
        ASSERT_TRUE(runSql(QStringLiteral("CREATE OR REPLACE FUNCTION qv_refuse() RETURNS trigger AS "
                                          "$$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql")));
        ASSERT_TRUE(runSql(QStringLiteral("CREATE TRIGGER qv_refuse_update BEFORE UPDATE ON DICOM_OBJECTS "
                                          "FOR EACH ROW EXECUTE FUNCTION qv_refuse()")));
    } else {
        // Here the trigger body itself signals a user-defined SQLSTATE, which refuses every update
        // of the table.
        ASSERT_TRUE(runSql(QStringLiteral("CREATE TRIGGER qv_refuse_update BEFORE UPDATE ON DICOM_OBJECTS "
                                          "FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'")));
    }

    TestInstance again = first;
    again.pixels = QByteArray(64, 'y');
    const bool stored = store(received(again));
    // The trigger is dropped right after the run and before any check, so later tests see an
    // unrestricted table.
    ASSERT_TRUE(runSql(postgres ? QStringLiteral("DROP TRIGGER qv_refuse_update ON DICOM_OBJECTS")
                                : QStringLiteral("DROP TRIGGER qv_refuse_update")));
    EXPECT_FALSE(stored);
    // The bytes archived by the first store are back at their path after the failed replacement.
    EXPECT_EQ(readAll(archivePath(first)), archived);
    // Only the archived file remains, with no copy left from setting it aside.
    EXPECT_EQ(filesUnder(m_storage), QStringList{archivePath(first)});
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 1"));
}

// A run that fails after filing its file, when another process storing the
// same instance has put its own file at the path since (and may have
// recorded it): the rollback leaves that file, with or without an archived
// file of ours set aside, and takes away only its own.
TEST_F(StorePipelineTest, RollbackLeavesTheFileAnotherRunPutInItsPlace)
{
    // Runs once for a new file and once for a file that replaced an archived one. The archive is
    // emptied at the top of each pass.
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "our run replaced an archived file" : "our run filed a new file");
        ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_OBJECTS")));
        ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_STUDIES")));
        QDir(m_storage).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_storage));
        const TestInstance first;
        // Archiving the instance first and then enabling overwriting makes
        // SaveFileToStorageCommand set the archived file aside before putting ours in its place.
        if (replacing) {
            ASSERT_TRUE(store(received(first)));
            ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImg(true, nullptr));
        }
        TestInstance ours = first;
        ours.pixels = QByteArray(64, 'o');
        PipelineContext context;
        StoreDicomFileContextData record;
        record.filePath = received(ours);
        context.setContextData(record);
        // Only the load and save steps run, so the run stops with its file filed and no rows
        // written.
        ASSERT_FALSE(LoadIncomingDicomObjectCommand().execute(&context).isFailed());
        ASSERT_FALSE(SaveFileToStorageCommand().execute(&context).isFailed());
        // The commands work on the context's copy of the record, so it is read back to see
        // storedPath and replacedFileBackup.
        record = context.getContextData().value<StoreDicomFileContextData>();
        ASSERT_EQ(record.storedPath, archivePath(first));
        // A set-aside copy exists exactly when an archived file was replaced.
        EXPECT_EQ(record.replacedFileBackup.isEmpty(), !replacing);

        // The other process's file takes the path in one rename.
        TestInstance theirs = first;
        theirs.pixels = QByteArray(64, 't');
        const QString theirFile = received(theirs);
        const QByteArray theirData = readAll(theirFile);
        // The C library rename replaces the target in a single step, as a concurrent store would.
        // QFile::encodeName turns the paths into the local file-system encoding, and 0 means
        // success.
        ASSERT_EQ(::rename(QFile::encodeName(theirFile).constData(), QFile::encodeName(archivePath(first)).constData()),
                  0);

        // Rollbacks run in reverse order of execution, as a failing pipeline would undo them.
        SaveFileToStorageCommand().rollback(&context);
        LoadIncomingDicomObjectCommand().rollback(&context);
        // The other run's bytes must survive our rollback.
        EXPECT_EQ(readAll(archivePath(first)), theirData);
        // One file only: our file and any set-aside copy of the archived one are both gone.
        EXPECT_EQ(filesUnder(m_storage), QStringList{archivePath(first)});
        EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
        // Restores the fixture's setting so the next pass, and the next test, start with
        // overwriting off.
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImg(false, nullptr));
    }
}

// An archived SOP Instance UID resent under another archived series is refused. The received file
// is removed and the rows of both series stay as they were.
TEST_F(StorePipelineTest, InstanceArchivedUnderAnotherSeriesIsInconsistent)
{
    TestInstance first;
    ASSERT_TRUE(store(received(first)));
    TestInstance otherSeries;
    otherSeries.seriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.2");
    otherSeries.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.2.1");
    ASSERT_TRUE(store(received(otherSeries)));

    // The first instance again, now naming the other (archived) series.
    TestInstance moved = first;
    moved.seriesUid = otherSeries.seriesUid;
    EXPECT_FALSE(store(received(moved)));
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    // Two series each with their status row and one instance: the refused resend added nothing.
    EXPECT_EQ(rows(), QStringLiteral("1 2 2 2"));
}

// A data set that the archive must not take as it is: the run says why (the
// C-STORE status follows from it), and nothing of it stays, while the
// archived instance keeps its file and rows.
TEST_F(StorePipelineTest, RefusedDataSetsLeaveNothingAndSayWhy)
{
    const TestInstance first;
    const QString firstPath = received(first);
    // Read from the received file before the store moves it, so these are the archived bytes.
    const QByteArray archived = readAll(firstPath);
    ASSERT_TRUE(store(firstPath));

    const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.9.7002.2");
    // change alters both the instance to be written and the record that carries the command's
    // values. reason is the refusal the run must report.
    struct Case
    {
        const char* name;
        std::function<void(TestInstance&, StoreDicomFileContextData&)> change;
        StoreRefusal::Reason reason;
    };
    // Two SOP class UIDs. The matching case below stores with command and context both naming sc,
    // so sc is the class the test's files carry, and ct stands for any other class.
    const QString sc = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");
    const QString ct = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    // A new instance sent with a command of these SOP classes; the command
    // names it unless `sentUidEnd` makes the data set's UID another.
    const auto command = [](const QString& commandClass, const QString& contextClass, const QString& sentUidEnd) {
        return [=](TestInstance& i, StoreDicomFileContextData& r) {
            i.sopUid += QStringLiteral("8");
            r.commandSopClassUid = commandClass;
            r.contextSopClassUid = contextClass;
            r.commandSopInstanceUid = i.sopUid;
            i.sopUid += sentUidEnd;
        };
    };
    const std::vector<Case> cases = {
        {"the archived instance under another study",
         [&](TestInstance& i, StoreDicomFileContextData&) {
             i.studyUid = otherStudy;
             i.seriesUid = otherStudy + QStringLiteral(".1");
         },
         StoreRefusal::ArchivedElsewhere},
        {"the archived instance under a new series of its study",
         [](TestInstance& i, StoreDicomFileContextData&) { i.seriesUid += QStringLiteral("9"); },
         StoreRefusal::ArchivedElsewhere},
        {"a new instance of the archived series under another study",
         [&](TestInstance& i, StoreDicomFileContextData&) {
             // A new SOP UID in the archived series, but naming another study than the one that
             // series belongs to.
             i.studyUid = otherStudy;
             i.sopUid += QStringLiteral("9");
         },
         StoreRefusal::ArchivedElsewhere},
        {"no Study Instance UID", [](TestInstance& i, StoreDicomFileContextData&) { i.studyUid.clear(); },
         StoreRefusal::CannotUnderstand},
        {"no SOP Instance UID", [](TestInstance& i, StoreDicomFileContextData&) { i.sopUid.clear(); },
         StoreRefusal::CannotUnderstand},
        {"a Series Instance UID of 65 characters",
         [](TestInstance& i, StoreDicomFileContextData&) {
             // The 27-character prefix plus 38 ones gives 65 characters, one over the 64-character
             // limit the DICOM standard sets for UIDs.
             i.seriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.") + QString(38, QLatin1Char('1'));
         },
         StoreRefusal::CannotUnderstand},
        {"the command names another SOP class", command(ct, ct, QString()), StoreRefusal::DoesNotMatchCommand},
        {"the context was negotiated for another SOP class", command(sc, ct, QString()),
         StoreRefusal::DoesNotMatchCommand},
        {"the command names another instance", command(sc, sc, QStringLiteral("7")),
         StoreRefusal::DoesNotMatchCommand},
    };
    // There is no SCOPED_TRACE here; each expectation streams the case's name instead.
    for (const Case& c : cases) {
        TestInstance instance = first;
        // New pixels make any file the run might leave distinguishable from the archived one.
        instance.pixels = QByteArray(64, 'n');
        StoreDicomFileContextData record;
        c.change(instance, record);
        EXPECT_FALSE(store(received(instance), record)) << c.name;
        // The refusal is read through the caller's record although store never copies the
        // context's record back.
        EXPECT_EQ(record.refusal->reason, c.reason) << c.name;
        EXPECT_FALSE(record.refusal->comment.isEmpty()) << c.name;
        // The comment that explains the refusal must be non-empty and at most 64 characters long.
        EXPECT_LE(record.refusal->comment.size(), 64) << c.name;
        // Whatever the refusal, the archived file keeps its place and its bytes.
        EXPECT_EQ(filesUnder(m_storage), QStringList{archivePath(first)}) << c.name;
        EXPECT_EQ(readAll(archivePath(first)), archived) << c.name;
        EXPECT_TRUE(filesUnder(m_tmp).isEmpty()) << c.name;
        EXPECT_EQ(rows(), QStringLiteral("1 1 1 1")) << c.name;
    }

    // A data set that matches its command is stored, and a resource fault
    // is no refusal of the data set.
    TestInstance matching = first;
    // Appending "6" gives a SOP UID that is not archived. Command and context both name sc and
    // this UID, so everything matches.
    matching.sopUid += QStringLiteral("6");
    StoreDicomFileContextData record;
    record.commandSopClassUid = sc;
    record.contextSopClassUid = sc;
    record.commandSopInstanceUid = matching.sopUid;
    ASSERT_TRUE(store(received(matching), record));
    // A successful run still carries a refusal object, with reason None.
    EXPECT_EQ(record.refusal->reason, StoreRefusal::None);
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 2"));

    // With every device disabled the store fails for lack of storage. This is a fault of the
    // archive, so the reason stays None.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0")));
    // A second "6" gives yet another unarchived UID, so the failure can only come from the
    // storage.
    matching.sopUid += QStringLiteral("6");
    StoreDicomFileContextData noStorage;
    EXPECT_FALSE(store(received(matching), noStorage));
    EXPECT_EQ(noStorage.refusal->reason, StoreRefusal::None);
}

// An instance of a series the thread knows (filed without the look-up) whose SOP Instance UID the archive holds under another study
// is refused as after a look-up; both archived files stay as they were.
TEST_F(StorePipelineTest, KnownSeriesDoesNotTakeAnInstanceArchivedElsewhere)
{
    const TestInstance first;
    const QString firstPath = received(first);
    const QByteArray archived = readAll(firstPath);
    ASSERT_TRUE(store(firstPath));

    TestInstance other;
    other.studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.3");
    other.seriesUid = other.studyUid + QStringLiteral(".1");
    other.sopUid = other.seriesUid + QStringLiteral(".1");
    // Forgetting the series first ensures that the thread learns it only through the two stores
    // below.
    RecentSeries::forget(other.seriesUid);
    ASSERT_TRUE(store(received(other)));
    TestInstance otherSecond = other;
    otherSecond.sopUid = other.seriesUid + QStringLiteral(".2");
    // The second store into the series makes the thread know it, so the clash below is filed
    // without the look-up.
    ASSERT_TRUE(store(received(otherSecond)));
    EXPECT_TRUE(RecentSeries::knows(other.seriesUid));
    const QByteArray otherArchived = readAll(archivePath(other));

    TestInstance clash = other;
    // The clash carries the SOP UID of the first instance, which the archive holds under another
    // study, inside the series the thread knows.
    clash.sopUid = first.sopUid;
    clash.pixels = QByteArray(64, 'c');
    StoreDicomFileContextData record;
    EXPECT_FALSE(store(received(clash), record));
    EXPECT_EQ(record.refusal->reason, StoreRefusal::ArchivedElsewhere);
    EXPECT_EQ(readAll(archivePath(first)), archived);
    EXPECT_EQ(readAll(archivePath(other)), otherArchived);
    // Three files: first, other and otherSecond. The clash left none.
    EXPECT_EQ(filesUnder(m_storage).size(), 3);
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    // Two studies and series with their status rows and three instances, so the clash added no
    // row.
    EXPECT_EQ(rows(), QStringLiteral("2 2 2 3"));
}

// The device choice compares the stored free space with the file's whole
// MiB plus the reserve; the first device that qualifies, in the database's
// order, wins.
TEST_F(StorePipelineTest, StorageChoice)
{
    // One device row to create: its stored free space and whether it is enabled.
    struct Device
    {
        int freeMb;
        bool enabled;
    };
    struct Case
    {
        const char* name;
        std::vector<Device> devices;
        int sizeMb;
        // The expected winner's position in devices. Devices are inserted in this order, and IDs
        // are recorded in ids to match.
        int chosen; // index into devices, -1 for none
    };
    // Need is sizeMb + reserveMb. In the second case it is 15: the first device, with exactly 15
    // free, fails, and the second, with 16, wins. In the fourth case the 1000 MiB device is
    // disabled, so the enabled one with 20 wins.
    const std::vector<Case> cases = {
        {"room above the need", {{110, true}}, 0, 0},
        {"equal free space is not enough", {{reserveMb + 5, true}, {reserveMb + 6, true}}, 5, 1},
        {"first qualifying device", {{500, true}, {500, true}}, 5, 0},
        {"disabled device is skipped", {{1000, false}, {20, true}}, 5, 1},
        {"none qualifies", {{reserveMb + 5, true}}, 5, -1},
        {"no device", {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with only its own devices.
        ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES")));
        std::vector<int> ids;
        for (size_t i = 0; i < c.devices.size(); ++i)
            ids.push_back(addDevice(m_storage + QString::number(i), c.devices[i].freeMb, c.devices[i].enabled));
        // The caller owns the returned device; null means no device qualifies.
        std::unique_ptr<DicomStorageDevice> device(StorageUtils::getAppropriateStorageDevice(c.sizeMb));
        if (c.chosen < 0) {
            EXPECT_FALSE(device);
            continue;
        }
        ASSERT_TRUE(device);
        EXPECT_EQ(device->getID(), ids[c.chosen]);
        EXPECT_EQ(device->getStoragePath(), m_storage + QString::number(c.chosen));
        // The returned device reports stored free space minus the reserve, for example 16 - 10 =
        // 6.
        EXPECT_EQ(device->getFreeSpace(), c.devices[c.chosen].freeMb - reserveMb);
        // The row must still hold the value inserted, so the choice only reads the stored free
        // space.
        EXPECT_EQ(countRows(QStringLiteral("SELECT FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ID = %1")
                                .arg(ids[c.chosen])),
                  c.devices[c.chosen].freeMb)
            << "the choice wrote the free space";
    }
}

// A received file's size counts in whole MiB, rounded down.
TEST_F(StorePipelineTest, FileSizeCountsInWholeMegabytes)
{
    // With 11 MiB stored free, a file that counts as 0 MiB needs 10 and fits, while one that
    // counts as 1 MiB needs 11, which is not above 11.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = %1").arg(reserveMb + 1)));
    // 1048575 bytes is one byte under a MiB and counts as 0. 1048576 counts as 1.
    for (const qint64 size : {qint64(1048575), qint64(1048576)}) {
        SCOPED_TRACE(size);
        PipelineContext context;
        StoreDicomFileContextData record;
        record.filePath = received(TestInstance());
        context.setContextData(record);
        // The load step runs first because it fills the record, including a file size the test
        // then overrides.
        ASSERT_FALSE(LoadIncomingDicomObjectCommand().execute(&context).isFailed());
        record = context.getContextData().value<StoreDicomFileContextData>();
        // Overriding fileSize makes the save step decide on the given size rather than the real
        // file's size.
        record.fileSize = size;
        context.setContextData(record);
        const CommandResult result = SaveFileToStorageCommand().execute(&context);
        // Only the 1 MiB size leaves no device with room.
        EXPECT_EQ(result.isFailed(), size == 1048576);
        // Both rollbacks run after the success and after the failure alike, and the folder checks
        // below must find nothing either way.
        SaveFileToStorageCommand().rollback(&context);
        LoadIncomingDicomObjectCommand().rollback(&context);
    }
    EXPECT_TRUE(filesUnder(m_storage).isEmpty());
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
}

TEST_F(StorePipelineTest, UpstreamStepFollowsTheSettings)
{
    struct Case
    {
        bool enabled;
        bool extended;
        int steps;
    };
    // The step count is five only when the regional PACS and its extended search are both enabled.
    // Either one alone leaves four.
    for (const Case& c : {Case{false, false, 4}, Case{true, false, 4}, Case{false, true, 4}, Case{true, true, 5}}) {
        ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(c.enabled, nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalExtSearch(c.extended, nullptr));
        EXPECT_EQ(StoreDicomFileOperationHandler().commandCount(), c.steps) << c.enabled << c.extended;
    }
}

TEST_F(StorePipelineTest, AwaitedInstanceIsLeftForTheRetrieve)
{
    // Both settings on add the upstream step, which hands an instance awaited by a retrieve to
    // that retrieve instead of archiving it.
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(true, nullptr));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalExtSearch(true, nullptr));
    const TestInstance instance;
    RegionalPacsCMoveRequests* requests = RegionalPacsCMoveRequests::getInstance();
    // Registers a retrieve waiting for this SOP UID, before the file arrives.
    requests->insertRequest(instance.sopUid);
    const QString path = received(instance);

    // The run succeeds without archiving anything. The received file stays in m_tmp and its path
    // is recorded with the request.
    EXPECT_TRUE(store(path));
    EXPECT_EQ(requests->getPath(instance.sopUid), path);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(rows(), QStringLiteral("0 0 0 0"));
    EXPECT_TRUE(filesUnder(m_storage).isEmpty());
    // Removing the only registration deletes the held file, as the next check shows.
    EXPECT_TRUE(requests->removeRequest(instance.sopUid));
    EXPECT_FALSE(QFile::exists(path)) << "the last registration takes the file with it";
}

// Runs on many association threads at once, through the manager as the
// C-STORE handler calls it.
TEST_F(StorePipelineTest, ConcurrentStoresIntoOneNewStudy)
{
    // Twelve stores of one new study and series run at once through the manager, all racing to
    // create the same study and series rows.
    EventRecorder events;
    std::vector<QString> paths;
    for (int i = 1; i <= 8; ++i) {
        TestInstance instance;
        instance.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.%1").arg(i);
        paths.push_back(received(instance));
    }
    // Four copies of one more instance as well.
    TestInstance repeated;
    repeated.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.99");
    for (int i = 0; i < 4; ++i)
        paths.push_back(received(repeated));

    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock.
    std::vector<int> results(paths.size(), 0);
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] {
            StoreDicomFileContextData record;
            record.filePath = paths[i];
            PipelineContext context;
            context.setContextData(record);
            // Goes through the manager singleton, the entry point the C-STORE handler uses, rather
            // than a fresh handler.
            results[i] = StoreDicomFileOperationManager::getInstance()->handle(&context) ? 1 : 0;
        });
    for (std::thread& thread : threads)
        thread.join();

    // All twelve stores succeed, including the three copies that found their instance already
    // archived.
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), static_cast<long>(paths.size()));
    // Eight instances plus one for the four copies give nine object rows, under one study and
    // series.
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 9"));
    EXPECT_EQ(filesUnder(m_storage).size(), 9);
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    // However the threads interleave, exactly one of them announces the new study and one the new
    // series.
    EXPECT_EQ(events.count(NewStudyReceivedEventType), 1);
    EXPECT_EQ(events.count(NewSeriesReceivedEventType), 1);
}

// A store whose rows lose to another store's transaction (a deadlock on
// the new study's rows, which the database resolves by undoing one of
// them) is filed again from the look-up and stored; one that keeps losing
// fails after a bounded number of attempts and leaves nothing. The
// database's own conflict error is raised by a trigger, the given number
// of times, on the insert into one table; its count is a sequence, which
// no rollback takes back.
TEST_F(StorePipelineTest, StoreThatLosesToAnotherTransactionIsFiledAgain)
{
    const bool postgres = TestSupport::driverName() == QLatin1String("QPSQL");
    struct Case
    {
        // Table whose inserts raise the conflict. conflicts is how many inserts fail before one
        // passes, counted across every attempt of the store.
        const char* table;
        int conflicts;
        bool intoKnownSeries; // the instance joins a series this thread stored into
        bool stored;
    };
    // One conflict on any of the three tables, two on the series, or three on an instance of a
    // known series are all overcome by filing again. A thousand conflicts exceed the store's bound
    // of attempts, and it fails.
    const std::vector<Case> cases = {
        {"DICOM_STUDIES", 1, false, true},
        {"DICOM_SERIES", 2, false, true},
        {"DICOM_OBJECTS", 1, false, true},
        {"DICOM_OBJECTS", 3, true, true},
        {"DICOM_OBJECTS", 1000, false, false},
    };
    // The function fails the insert with SQLSTATE 40P01 while the qv_conflicts sequence has not
    // yet passed the count given as trigger argument. After that it lets the insert through.
    if (postgres)
        ASSERT_TRUE(runSql(QStringLiteral(
            "CREATE OR REPLACE FUNCTION qv_conflict() RETURNS trigger AS $$ BEGIN "
            "IF nextval('qv_conflicts') <= TG_ARGV[0]::int THEN "
            "RAISE EXCEPTION 'deadlock detected' USING ERRCODE = '40P01'; END IF; "
            // The row's ID is drawn last: the session's last sequence value,
            // which the insert reads back, is the row's again.
            "NEW.ID := nextval(pg_get_serial_sequence(TG_TABLE_NAME, 'id')); RETURN NEW; END $$ "
            "LANGUAGE plpgsql")));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.conflicts));
        // SERIES_STATUSES and DICOM_SERIES are not named here. The row counts below still expect
        // them to start empty, so clearing the studies takes them too.
        for (const char* table : {"DICOM_OBJECTS", "DICOM_STUDIES"})
            ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM ") + table));
        ASSERT_TRUE(QDir(m_storage).removeRecursively() && QDir().mkpath(m_storage));
        const TestInstance first;
        TestInstance instance = first;
        // Forgotten at the start of every case, so only the intoKnownSeries case files into a
        // series the thread knows.
        RecentSeries::forget(first.seriesUid);
        if (c.intoKnownSeries) {
            ASSERT_TRUE(store(received(first)));
            ASSERT_TRUE(store(received(secondOfSeries())));
            ASSERT_TRUE(RecentSeries::knows(first.seriesUid));
            // A third UID joins the series filled by the two stores just made, so it is filed
            // without the look-up.
            instance.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.3");
        }

        // A sequence counts the attempts because no transaction rollback takes back its values,
        // while a counter kept in a table would be undone with the failed attempt.
        ASSERT_TRUE(runSql(QStringLiteral("CREATE SEQUENCE qv_conflicts")));
        // PostgreSQL passes the count as trigger argument. The other syntax writes it into the
        // trigger body and raises the SQLSTATE, error number and message that mark a deadlock.
        ASSERT_TRUE(runSql(
            postgres ? QStringLiteral("CREATE TRIGGER qv_conflict BEFORE INSERT ON %1 FOR EACH ROW "
                                      "EXECUTE FUNCTION qv_conflict('%2')")
                           .arg(c.table)
                           .arg(c.conflicts)
                     : QStringLiteral("CREATE TRIGGER qv_conflict BEFORE INSERT ON %1 FOR EACH ROW "
                                      "IF NEXTVAL(qv_conflicts) <= %2 THEN SIGNAL SQLSTATE '40001' "
                                      "SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found'; END IF")
                           .arg(c.table)
                           .arg(c.conflicts)));
        EventRecorder events;
        const bool stored = store(received(instance));
        // Trigger and sequence are dropped before the checks, so the next case and later tests see
        // the tables as they were.
        ASSERT_TRUE(runSql(postgres ? QStringLiteral("DROP TRIGGER qv_conflict ON %1").arg(c.table)
                                    : QStringLiteral("DROP TRIGGER qv_conflict")));
        ASSERT_TRUE(runSql(QStringLiteral("DROP SEQUENCE qv_conflicts")));

        EXPECT_EQ(stored, c.stored);
        EXPECT_TRUE(filesUnder(m_tmp).isEmpty()) << filesUnder(m_tmp).join(' ').toStdString();
        // The two instances stored before the trigger existed. For the known-series case a success
        // ends at "1 1 1 3".
        const int before = c.intoKnownSeries ? 2 : 0;
        if (c.stored) {
            EXPECT_EQ(rows(), QStringLiteral("1 1 1 %1").arg(before + 1));
            EXPECT_TRUE(QFile::exists(archivePath(instance)));
            EXPECT_EQ(filesUnder(m_storage).size(), before + 1);
            EXPECT_EQ(events.count(SaveFileFailedEventType), 0);
            // A new-study event is raised only when the retried store created the study, never for
            // the known series.
            EXPECT_EQ(events.count(NewStudyReceivedEventType), c.intoKnownSeries ? 0 : 1);
        } else {
            EXPECT_EQ(rows(), QStringLiteral("0 0 0 0"));
            EXPECT_TRUE(filesUnder(m_storage).isEmpty()) << filesUnder(m_storage).join(' ').toStdString();
            EXPECT_EQ(events.count(SaveFileFailedEventType), 1);
            EXPECT_EQ(events.count(NewStudyReceivedEventType), 0);
        }
    }
    // Leaves RecentSeries as it was before the test for the series every default instance uses.
    RecentSeries::forget(TestInstance().seriesUid);
    if (postgres)
        ASSERT_TRUE(runSql(QStringLiteral("DROP FUNCTION qv_conflict()")));
}

// The database refusing the row of an instance filed without the look-up:
// the peer hears of a failure, the file goes, and the next try (the
// statement prepared again) files it.
TEST_F(StorePipelineTest, KnownSeriesInsertRefusedByTheDatabaseFailsAndLeavesNothing)
{
    const TestInstance first;
    const TestInstance second = secondOfSeries();
    TestInstance third;
    third.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.3");
    // The series is forgotten first so that the two stores below make the thread know it.
    RecentSeries::forget(first.seriesUid);
    ASSERT_TRUE(store(received(first)));
    ASSERT_TRUE(store(received(second)));
    ASSERT_TRUE(RecentSeries::knows(first.seriesUid));

    // The CHECK refuses only the third instance's UID. Its row is filed without the look-up, so
    // the known-series insert is the statement refused.
    ASSERT_TRUE(runSql(QStringLiteral("ALTER TABLE DICOM_OBJECTS ADD CONSTRAINT QV_REFUSE CHECK "
                                      "(SOP_INSTANCE_UID <> '%1')")
                           .arg(third.sopUid)));
    EventRecorder events;
    StoreDicomFileContextData record;
    const bool stored = store(received(third), record);
    ASSERT_TRUE(runSql(QStringLiteral("ALTER TABLE DICOM_OBJECTS DROP CONSTRAINT QV_REFUSE")));
    EXPECT_FALSE(stored);
    // The database's refusal of the row is a fault of the archive, so no refusal of the data set
    // is reported.
    EXPECT_EQ(record.refusal->reason, StoreRefusal::None) << "a fault of the archive, not of the data set";
    EXPECT_EQ(events.count(SaveFileFailedEventType), 1);
    // The file moved into storage is removed again when its row is refused.
    EXPECT_FALSE(QFile::exists(archivePath(third)));
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 2"));

    // With the constraint gone, the same instance stores normally on the next try.
    ASSERT_TRUE(store(received(third)));
    EXPECT_EQ(filesUnder(m_storage).size(), 3);
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 3"));
    RecentSeries::forget(first.seriesUid);
}

// Associations that send the same series at once, each filing most of its
// instances without the look-up: their inserts run side by side, with UIDs
// that follow one another, and none of them may fail on another's locks.
TEST_F(StorePipelineTest, ConcurrentStoresIntoKnownSeries)
{
    TestInstance seriesA;
    TestInstance seriesB = seriesA;
    // A second series of the same study. Its SOP UIDs are built from its series UID, so the two
    // series' UIDs never clash.
    seriesB.seriesUid = seriesA.studyUid + QStringLiteral(".2");
    seriesB.sopUid = seriesB.seriesUid + QStringLiteral(".1");
    ASSERT_TRUE(store(received(seriesA)));
    ASSERT_TRUE(store(received(seriesB)));

    constexpr int threadCount = 4;
    // 4 threads by 24 instances make 96 stores, each thread alternating between the two series.
    constexpr int perThread = 24;
    std::vector<std::vector<QString>> paths(threadCount);
    for (int i = 0; i < threadCount * perThread; ++i) {
        // Odd indices go to series B, even ones to A, each with SOP UID series UID plus "." and
        // 100 + i. For example, i = 5 gives B's UID ending ".105".
        TestInstance instance = i % 2 ? seriesB : seriesA;
        instance.sopUid = instance.seriesUid + QStringLiteral(".%1").arg(100 + i);
        // Each thread takes the instances by pairs, one of each series.
        paths[(i / 2) % threadCount].push_back(received(instance));
    }
    std::vector<int> stored(threadCount, 0);
    std::vector<int> knownAtTheEnd(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (const QString& path : paths[t]) {
                StoreDicomFileContextData record;
                record.filePath = path;
                PipelineContext context;
                context.setContextData(record);
                stored[t] += StoreDicomFileOperationManager::getInstance()->handle(&context) ? 1 : 0;
            }
            // After its last store each thread must know both series. The failure message reports
            // a thread that filed every instance only after a look-up.
            knownAtTheEnd[t] = RecentSeries::knows(seriesA.seriesUid) && RecentSeries::knows(seriesB.seriesUid);
        });
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(stored[t], perThread) << "thread " << t;
        EXPECT_TRUE(knownAtTheEnd[t]) << "thread " << t << " filed every instance after a look-up";
    }
    // One study, two series with their status rows, and the 96 new instances plus the two filed
    // before.
    EXPECT_EQ(rows(), QStringLiteral("1 2 2 %1").arg(threadCount * perThread + 2));
    EXPECT_EQ(filesUnder(m_storage).size(), threadCount * perThread + 2);
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
}

// The store path reads study, series, instance, enabled devices and the HL7
// flag in one statement; in every state of the archive it must find what the
// separate look-ups find, or an archived instance would look new (or a new
// one archived).
TEST_F(StorePipelineTest, OneLookUpFindsWhatTheSeparateLookUpsFind)
{
    const TestInstance first;
    TestInstance other;
    other.studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.2");
    other.seriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.2.1");
    other.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.2.1.1");
    // The flags say which of study, series and instance each case leaves in the archive, and
    // whether a deferred HL7 event exists for the first study.
    struct Case
    {
        const char* name;
        std::function<void(StorePipelineTest&)> prepare;
        bool study, series, object, deferred;
    };
    // Archives the default instance through the whole pipeline.
    const auto archived = [&](StorePipelineTest& t) { ASSERT_TRUE(store(t.received(first))); };
    // Adds a worklist entry and order for the given study and an HL7 event for it. The event is
    // marked deferred, with status CM, or not deferred, with status A.
    const auto ordered = [&](const QString& studyUid, bool deferred) {
        const int mwl = hl7test::insertWorklistEntry(studyUid);
        ASSERT_GT(mwl, 0);
        hl7::DAO::Event event;
        event.orderId = hl7test::insertOrder(mwl, hl7::OrderStatus::A).id;
        event.status = deferred ? hl7::OrderStatus::CM : hl7::OrderStatus::A;
        event.eventTime = QStringLiteral("2020-01-01T00:00:00Z");
        event.isDeferred = deferred;
        event.eventSource = 1;
        ASSERT_TRUE(event.saveNew({}));
    };
    // In the partial cases a study, series or instance row is removed. The expected flags are
    // first checked against the separate look-ups below, so the table states what those report for
    // such rows.
    const std::vector<Case> cases = {
        {"empty archive", [](StorePipelineTest&) {}, false, false, false, false},
        {"archived instance", archived, true, true, true, false},
        {"series without its status row",
         [&](StorePipelineTest& t) {
             archived(t);
             ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM SERIES_STATUSES")));
         },
         true, false, true, false},
        {"series whose instances are gone",
         [&](StorePipelineTest& t) {
             archived(t);
             ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_OBJECTS")));
         },
         true, false, false, false},
        {"study whose series are gone",
         [&](StorePipelineTest& t) {
             archived(t);
             ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_OBJECTS")));
             ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM SERIES_STATUSES")));
             ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_SERIES")));
         },
         false, false, false, false},
        {"another study only",
         [&](StorePipelineTest& t) { ASSERT_TRUE(store(t.received(other))); }, false, false, false, false},
        {"disabled and full devices",
         [&](StorePipelineTest& t) {
             archived(t);
             // A disabled device and an enabled one with no free space. Only the full one belongs
             // in the enabled list.
             addDevice(t.m_storage + QStringLiteral("-off"), 500, false);
             addDevice(t.m_storage + QStringLiteral("-full"), 0);
         },
         true, true, true, false},
        {"deferred HL7 event of the study",
         [&](StorePipelineTest& t) {
             archived(t);
             ordered(first.studyUid, true);
         },
         true, true, true, true},
        {"HL7 event of the study that is not deferred",
         [&](StorePipelineTest& t) {
             archived(t);
             ordered(first.studyUid, false);
         },
         true, true, true, false},
        {"deferred HL7 event of another study",
         [&](StorePipelineTest& t) {
             archived(t);
             ordered(other.studyUid, true);
         },
         true, true, true, false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no HL7 rows, no archived rows, and only the fixture's device.
        hl7test::clearTables();
        for (const char* table : {"DICOM_OBJECTS", "SERIES_STATUSES", "DICOM_SERIES", "DICOM_STUDIES"})
            ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM ") + table));
        ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID <> %1").arg(m_deviceId)));
        c.prepare(*this);

        ArchiveLookup found;
        // The single statement, given the first instance's three UIDs.
        ASSERT_TRUE(ArchiveLookup::read(first.studyUid, first.seriesUid, first.sopUid, found));
        Study* study = nullptr;
        Series* series = nullptr;
        DicomObject* object = nullptr;
        QVector<DicomStorageDevice*> devices;
        // The separate look-ups, each returning a null pointer when nothing is found. Their
        // results are taken into unique_ptr so they are deleted at the end of the case.
        ASSERT_TRUE(DAOFacade::getDicomStudyWithoutCounts(first.studyUid, study));
        ASSERT_TRUE(DAOFacade::getDicomSeriesWithStatus(first.seriesUid, series));
        ASSERT_TRUE(DAOFacade::getDicomObject(first.sopUid, object));
        ASSERT_TRUE(DAOFacade::getEnabledStorageDevices(devices));
        std::unique_ptr<Study> expectedStudy(study);
        std::unique_ptr<Series> expectedSeries(series);
        std::unique_ptr<DicomObject> expectedObject(object);

        // Checks the case's own setup first, so a wrong setup is not mistaken for a wrong look-up.
        ASSERT_EQ(bool(expectedStudy), c.study) << "the case does not set up what it says";
        ASSERT_EQ(bool(expectedSeries), c.series) << "the case does not set up what it says";
        ASSERT_EQ(bool(expectedObject), c.object) << "the case does not set up what it says";
        ASSERT_EQ(bool(found.study), c.study);
        ASSERT_EQ(bool(found.series), c.series);
        ASSERT_EQ(bool(found.object), c.object);
        EXPECT_EQ(found.deferredHl7Event, c.deferred);
        if (c.study) {
            EXPECT_EQ(found.study->getDatabaseId(), expectedStudy->getDatabaseId());
            // The file's place follows the study's columns.
            EXPECT_EQ(found.study->getPath(), expectedStudy->getPath());
            EXPECT_EQ(found.study->getPatientName(), expectedStudy->getPatientName());
        }
        if (c.series) {
            EXPECT_EQ(found.series->getDatabaseId(), expectedSeries->getDatabaseId());
            EXPECT_EQ(found.series->getStudy()->getDatabaseId(), expectedSeries->getStudy()->getDatabaseId());
            EXPECT_EQ(found.series->getModality(), expectedSeries->getModality());
            EXPECT_EQ(found.series->getUploadStatus(), expectedSeries->getUploadStatus());
        }
        if (c.object) {
            EXPECT_EQ(found.object->getDatabaseId(), expectedObject->getDatabaseId());
            EXPECT_EQ(found.object->getSeries()->getDatabaseId(), expectedObject->getSeries()->getDatabaseId());
            EXPECT_EQ(found.object->getStorageDevice()->getStoragePath(),
                      expectedObject->getStorageDevice()->getStoragePath());
            EXPECT_EQ(found.object->getSopClassUid(), expectedObject->getSopClassUid());
        }
        // The devices must match in count, in order and in stored free space, because the device
        // choice takes the first one in this order.
        ASSERT_EQ(found.enabledDevices.size(), devices.size());
        for (int i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(found.enabledDevices[i]->getID(), devices[i]->getID());
            EXPECT_EQ(found.enabledDevices[i]->getStoragePath(), devices[i]->getStoragePath());
            EXPECT_EQ(found.enabledDevices[i]->getFreeSpace(), devices[i]->getFreeSpace());
        }
        // The separate look-up hands back raw device pointers, which the test deletes here.
        qDeleteAll(devices);
    }
    hl7test::clearTables();
}

// The look-up finds the series' statuses clear; a status set before the
// instance's row goes in is still reset with it.
TEST_F(StorePipelineTest, StatusSetAfterTheLookUpIsResetWithTheInstance)
{
    ASSERT_TRUE(store(received(TestInstance())));
    StoreDicomFileContextData record;
    record.filePath = received(secondOfSeries());
    PipelineContext context;
    context.setContextData(record);
    // The load step does the look-up and finds the series' statuses clear.
    ASSERT_FALSE(LoadIncomingDicomObjectCommand().execute(&context).isFailed());
    // Statuses are set after the look-up and before the instance's row is written.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 1")));
    ASSERT_FALSE(SaveFileToStorageCommand().execute(&context).isFailed());
    ASSERT_FALSE(AddDicomObjectToDatabaseCommand().execute(&context).isFailed());
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 2"));
    // The reset happens with the row's insert, not from what the look-up saw, so both flags end
    // cleared.
    EXPECT_EQ(countRows(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES")), 0);
}

// The row of an instance joining a recorded series and the reset of the
// series' statuses are written together or not at all.
TEST_F(StorePipelineTest, RefusedInstanceOfARecordedSeriesKeepsTheSeriesStatuses)
{
    ASSERT_TRUE(store(received(TestInstance())));
    // Statuses set beforehand must survive the failed store of the next instance.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 1")));
    const TestInstance second = secondOfSeries();
    // The CHECK refuses only the second instance's row.
    ASSERT_TRUE(runSql(QStringLiteral("ALTER TABLE DICOM_OBJECTS ADD CONSTRAINT QV_REFUSE CHECK "
                                      "(SOP_INSTANCE_UID <> '%1')")
                           .arg(second.sopUid)));

    EventRecorder events;
    const bool stored = store(received(second));
    ASSERT_TRUE(runSql(QStringLiteral("ALTER TABLE DICOM_OBJECTS DROP CONSTRAINT QV_REFUSE")));
    EXPECT_FALSE(stored);
    EXPECT_EQ(rows(), QStringLiteral("1 1 1 1"));
    // Both flags still set, a sum of 2: the reset went down with the refused row.
    EXPECT_EQ(countRows(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES")), 2)
        << "the statuses were reset for an instance that was not recorded";
    // Only the first instance's file remains; the second's was removed in the rollback.
    EXPECT_EQ(filesUnder(m_storage), QStringList{archivePath(TestInstance())});
    EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    EXPECT_EQ(events.count(SaveFileFailedEventType), 1);
}

// The first instance of an ordered study starts its deferred completion
// event; every later one restarts the wait.
TEST_F(StorePipelineTest, LaterInstancesOfAnOrderedStudyRestartItsDeferredEvent)
{
    hl7test::clearTables();
    const int mwl = hl7test::insertWorklistEntry(TestInstance().studyUid);
    ASSERT_GT(mwl, 0);
    // An order for the study makes its first archived instance start a deferred event.
    hl7test::insertOrder(mwl, hl7::OrderStatus::SC);
    ASSERT_TRUE(store(received(TestInstance())));
    const QString deferred = QStringLiteral("SELECT COUNT(*) FROM HL7_EVENT WHERE IS_DEFERRED = TRUE");
    ASSERT_EQ(countRows(deferred), 1) << "the first instance made no deferred event";

    const QString old = QStringLiteral("2020-01-01T00:00:00Z");
    // Every HL7 event is moved back to a fixed old time so that a restart becomes visible.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE HL7_EVENT SET EVENT_TIME = '%1'").arg(old)));
    ASSERT_TRUE(store(received(secondOfSeries())));
    // The deferred event must have a new time after the next instance.
    EXPECT_EQ(countRows(deferred + QStringLiteral(" AND EVENT_TIME <> '%1'").arg(old)), 1)
        << "the deferred event kept its time";
    // The first store left one event that is not deferred as well. It must keep the old time.
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM HL7_EVENT WHERE IS_DEFERRED = FALSE AND EVENT_TIME = '%1'")
                            .arg(old)),
              1)
        << "an event that is not deferred was restarted";
    hl7test::clearTables();
}

// The next instance of a series that this thread has just filed into skips
// the look-up; whatever changed in the archive since, it
// ends where the look-up would have put it, and a failure leaves nothing.
TEST_F(StorePipelineTest, KnownSeriesIsFiledAsALookUpWouldFileIt)
{
    const TestInstance first;
    const TestInstance second = secondOfSeries();
    TestInstance third;
    third.sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.3");
    // The same instance with other pixels, archived before the third arrives.
    TestInstance earlier = third;
    earlier.pixels = QByteArray(64, 'o');
    const QString moved = m_storage + QStringLiteral("-moved");
    const QString other = m_storage + QStringLiteral("-other");
    // A device with a lower ID than the series' device, disabled until a
    // case enables it.
    const QString before = m_storage + QStringLiteral("-before");
    // Set per case when the devices are recreated.
    int beforeId = -1;
    // A helper for changes made inside cases, failing the test at once if a statement fails.
    const auto sql = [](const QString& statement) { ASSERT_TRUE(runSql(statement)); };
    // Where third would land under another root and patient ID: archivePath(third) with the
    // storage root replaced and the "PID1" folder renamed. For example, in(moved, "PID9") is
    // third's path under the moved root with PID9 as patient folder.
    const auto in = [&](const QString& root, const QString& patientId) {
        return archivePath(third).replace(m_storage, root).replace(QStringLiteral("/P/PID1/"),
                                                                   QStringLiteral("/P/") + patientId + QLatin1Char('/'));
    };
    // For each case: the change made to the archive after the series became known; whether the
    // third store succeeds; where its file must end; the expected row summary; whether the thread
    // still knows the series; and whether the file holds the earlier copy.
    struct Case
    {
        const char* name;
        std::function<void(StorePipelineTest&)> change;
        bool stored;
        // Where the third instance's file ends; empty: nowhere.
        std::function<QString()> path;
        QString rows;
        // Whether the thread still knows the series afterwards.
        bool knownAfter;
        // True only where the instance was archived before third arrived; the file then keeps the
        // earlier bytes.
        bool earlierCopyKept = false;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](StorePipelineTest&) {}, true, [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"its device disabled, another one enabled",
         [&](StorePipelineTest&) {
             // A new device after the series' device takes the file once the series' device is
             // disabled.
             ASSERT_TRUE(QDir().mkpath(other));
             addDevice(other, 100000);
             // Disabling the series' device means the file must follow the device choice rather
             // than the series' previous device.
             sql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 0 WHERE ID = %1").arg(m_deviceId));
         },
         true, [&] { return in(other, QStringLiteral("PID1")); }, "1 1 1 3", true},
        // The first device with room takes the file: one after it changes
        // nothing, one before it takes the instance.
        {"a device after it enabled",
         [&](StorePipelineTest&) {
             // The new device comes after the series' device in the order, so the series' device
             // still wins.
             ASSERT_TRUE(QDir().mkpath(other));
             addDevice(other, 100000);
         },
         true, [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"a device before it enabled",
         [&](StorePipelineTest&) {
             // The "before" device was inserted first and disabled. Enabled here, it precedes the
             // series' device and takes the file.
             sql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 1 WHERE ID = %1").arg(beforeId));
         },
         true, [&] { return in(before, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"a device before it enabled without room",
         [&](StorePipelineTest&) {
             // Enabled, but with free space equal to the reserve, which is not above the need, so
             // the series' device still takes the file.
             sql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET ENABLED = 1, FREE_SPACE = %1 WHERE ID = %2")
                     .arg(reserveMb)
                     .arg(beforeId));
         },
         true, [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"its device without room",
         [&](StorePipelineTest&) {
             // Every device drops to the reserve, so none has room. The store fails, no file
             // remains, and the series is forgotten.
             sql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = %1").arg(reserveMb));
         },
         false, [] { return QString(); }, "1 1 1 2", false},
        {"its device moved to another folder, the old one gone",
         [&](StorePipelineTest&) {
             // The storage root is renamed and the device row points to the new folder. The file
             // must follow the row, not the remembered path.
             ASSERT_TRUE(QDir().rename(m_storage, moved));
             // The path is given as a quoted literal; m_dir's path is a temporary folder whose
             // name is expected to contain no quote.
             sql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET STORAGE_PATH = '%1' WHERE ID = %2")
                     .arg(moved)
                     .arg(m_deviceId));
         },
         true, [&] { return in(moved, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"its device moved, the old folder still there",
         [&](StorePipelineTest&) {
             // The old folder remains while the row names a new one; the file must still go to the
             // new one.
             ASSERT_TRUE(QDir().mkpath(moved));
             sql(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET STORAGE_PATH = '%1' WHERE ID = %2")
                     .arg(moved)
                     .arg(m_deviceId));
         },
         true, [&] { return in(moved, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"the series' statuses set",
         [&](StorePipelineTest&) { sql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 1")); },
         true, [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 3", true},
        {"the study's patient ID changed",
         [&](StorePipelineTest&) { sql(QStringLiteral("UPDATE DICOM_STUDIES SET PID = 'PID9'")); }, true,
         [&] { return in(m_storage, QStringLiteral("PID9")); }, "1 1 1 3", true},
        {"the series' instances deleted",
         [&](StorePipelineTest&) { sql(QStringLiteral("DELETE FROM DICOM_OBJECTS")); }, true,
         [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 1", false},
        // The instance that the thread learnt the series by is gone, the
        // series still has another.
        {"the series' first instance deleted",
         [&](StorePipelineTest&) {
             // The instance through which the thread learnt the series is gone, while the second
             // instance keeps the series alive.
             sql(QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '%1'").arg(first.sopUid));
         },
         true, [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 2", true},
        {"a deferred HL7 event of the study",
         [&](StorePipelineTest&) {
             // A deferred HL7 event for the study, created after the series became known. The
             // store must still restart its wait, which the check on event times below shows.
             const int mwl = hl7test::insertWorklistEntry(first.studyUid);
             ASSERT_GT(mwl, 0);
             hl7::DAO::Event event;
             event.orderId = hl7test::insertOrder(mwl, hl7::OrderStatus::A).id;
             event.status = hl7::OrderStatus::CM;
             event.eventTime = QStringLiteral("2020-01-01T00:00:00Z");
             event.isDeferred = true;
             event.eventSource = 1;
             ASSERT_TRUE(event.saveNew({}));
         },
         true, [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 3", false},
        {"the instance archived already",
         [&](StorePipelineTest& t) { ASSERT_TRUE(store(t.received(earlier))); }, true,
         [&] { return in(m_storage, QStringLiteral("PID1")); }, "1 1 1 3", false, true},
    };

    // Every case rebuilds the archive from nothing, including the devices, so the device IDs keep
    // the same order in each case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hl7test::clearTables();
        RecentSeries::forget(first.seriesUid);
        for (const char* table : {"DICOM_OBJECTS", "SERIES_STATUSES", "DICOM_SERIES", "DICOM_STUDIES"})
            ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM ") + table));
        ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES")));
        // Removes the folders earlier cases created or moved, so files found later come from this
        // case only.
        for (const QString& folder : {m_storage, moved, other, before})
            ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(m_storage));
        ASSERT_TRUE(QDir().mkpath(before));
        // The "before" device is inserted first, so it gets a lower ID than the series' device,
        // and it starts disabled.
        beforeId = addDevice(before, 100000, false);
        m_deviceId = addDevice(m_storage, 100000);

        // The first store creates the series, and the thread must not remember a series new to the
        // archive.
        ASSERT_TRUE(store(received(first)));
        EXPECT_FALSE(RecentSeries::knows(first.seriesUid)) << "a series new to the archive was remembered";
        // The second store goes into the archived series, and that makes the thread know it.
        ASSERT_TRUE(store(received(second)));
        ASSERT_TRUE(RecentSeries::knows(first.seriesUid));
        c.change(*this);

        EventRecorder events;
        EXPECT_EQ(store(received(third)), c.stored);
        const QString path = c.path();
        // Collects every file named for third's SOP UID under any root. Exactly one must exist at
        // the expected path, or none when the store failed.
        QStringList thirds;
        for (const QString& folder : {m_storage, moved, other, before})
            for (const QString& file : filesUnder(folder))
                if (file.endsWith(third.sopUid))
                    thirds << file;
        EXPECT_EQ(thirds, path.isEmpty() ? QStringList() : QStringList{path});
        // A reference file written by the same writer gives the bytes the archived file must hold:
        // the earlier copy when it was kept, otherwise third's.
        const QString reference = m_dir.filePath(QStringLiteral("reference.dcm"));
        ASSERT_TRUE(writeDicomFile(reference, c.earlierCopyKept ? earlier : third));
        if (!path.isEmpty()) {
            EXPECT_EQ(readAll(path), readAll(reference));
        }
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '%1'")
                                .arg(third.sopUid)),
                  c.stored ? 1 : 0);
        // Statuses end cleared in every case, including the one that set them after the series
        // became known.
        EXPECT_EQ(countRows(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES")), 0);
        // No HL7 event keeps the fixed old time, so a deferred event created in a case was
        // restarted by the store.
        EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM HL7_EVENT WHERE EVENT_TIME = '2020-01-01T00:00:00Z'")),
                  0)
            << "the deferred event kept its time";
        EXPECT_EQ(events.count(NewStudyReceivedEventType) + events.count(NewSeriesReceivedEventType), 0);
        // The thread keeps the series only where the case says so. Running out of room, losing all
        // its instances, a deferred event or an archived instance all make it forget.
        EXPECT_EQ(RecentSeries::knows(first.seriesUid), c.knownAfter);
        EXPECT_TRUE(filesUnder(m_tmp).isEmpty());
    }
    hl7test::clearTables();
    RecentSeries::forget(first.seriesUid);
}

TEST(RegionalPacsCMoveRequestsTest, RegistrationsShareTheFileUntilTheLastOneGoes)
{
    // The removal of the last registration deletes the file; a temporary folder keeps that
    // deletion inside the test.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("received"));
    QFile(file).open(QIODevice::WriteOnly);
    RegionalPacsCMoveRequests* requests = RegionalPacsCMoveRequests::getInstance();
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7002.9");

    // Removing a UID that was never registered still reports success and has no path.
    EXPECT_TRUE(requests->removeRequest(uid)) << "an unknown UID";
    EXPECT_TRUE(requests->getPath(uid).isEmpty());
    // Two registrations of one UID, as two retrieves waiting for the same instance would make.
    requests->insertRequest(uid);
    requests->insertRequest(uid);
    EXPECT_TRUE(requests->isRequested(uid));
    EXPECT_TRUE(requests->getPath(uid).isEmpty()) << "not arrived yet";
    // Records where the awaited instance arrived.
    requests->updatePath(uid, file);
    EXPECT_EQ(requests->getPath(uid), file);
    // The first removal leaves the file in place, and the UID stays requested for the other
    // registration.
    EXPECT_TRUE(requests->removeRequest(uid));
    EXPECT_TRUE(QFile::exists(file)) << "another retrieve still waits for it";
    EXPECT_TRUE(requests->isRequested(uid));
    // The last removal deletes the file and ends the request.
    EXPECT_TRUE(requests->removeRequest(uid));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(requests->isRequested(uid));
}

} // namespace
