// The maintenance tasks against a real database and real files: compression
// keeps file and row in agreement through every failure, removal hands
// undeletable files to the garbage collector, the database update rewrites
// rows from the files and moves the series to the current data version.
#include "dicom/store/StoreTestSupport.h"
#include "support/TestSupport.h"

#include "core/SqlConnection.h"
#include "core/pipeline/PipelineContext.h"
#include "database/admin/ScheduleItemDAO.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "dicom/codec/DJ2KDecoderRegistration.h"
#include "dicom/codec/DJ2KEncoderRegistration.h"
#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationHandler.h"
#include "maintenance/CommitCompressedFileCommand.h"
#include "maintenance/CompressionTask.h"
#include "maintenance/GarbageCollector.h"
#include "maintenance/MaintenanceWorker.h"
#include "maintenance/RemoveTask.h"
#include "maintenance/UpdateDatabaseEntitiesTask.h"
#include "maintenance/WriteToTempFileCommand.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlQuery>
#include <QUuid>

#include <cstring>

namespace {

// Fixed UIDs so rows and file paths can be found by string; both series belong to the one study.
const QString studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7011.1");
const QString seriesA = QStringLiteral("1.2.826.0.1.3680043.9.7011.1.1");
const QString seriesB = QStringLiteral("1.2.826.0.1.3680043.9.7011.1.2");
const char* jpeg2000Lossless = "1.2.840.10008.1.2.4.90";
const char* explicitLittle = "1.2.840.10008.1.2.1";

QString textOf(const QString& sql)
{
    SqlConnection connection;
    QSqlQuery query = connection.query();
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("<none>");
    return query.value(0).toString();
}

// A smooth 8-bit image, so that lossless coding has something to gain.
QByteArray gradient(int seed)
{
    // 64 columns by 8 rows, each row the same ramp (i % 64) * 2 + seed: for instance 1, column 63
    // holds 127, and instances differ only in their seed.
    QByteArray pixels(64 * 8, '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>((i % 64) * 2 + seed);
    return pixels;
}

struct FileFacts
{
    QString transferSyntax;
    QByteArray pixels; // decoded
};

// Gives empty facts if the file does not load; pixels stay empty when the dataset cannot be
// decoded.
FileFacts readFacts(const QString& path)
{
    FileFacts facts;
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return facts;
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    facts.transferSyntax = QString::fromLatin1(uid.c_str());
    DcmDataset* dataset = file.getDataset();
    // Decodes in memory with the codecs registered in SetUpTestSuite, so compressed and original
    // files can be compared by their pixels.
    if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return facts;
    const Uint8* data = nullptr;
    unsigned long count = 0;
    // count is a number of bytes, here 512 for the 64 by 8 image.
    if (dataset->findAndGetUint8Array(DCM_PixelData, data, &count).good() && data)
        facts.pixels = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(count));
    return facts;
}

// Every file and folder below folder, hidden and system ones included, sorted so that two lists
// compare regardless of traversal order.
QStringList entriesUnder(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

// A DICOM_OBJECTS update that the database refuses: the moment between the
// new file being in place and the row being written.
bool refuseInstanceUpdates(bool refuse)
{
    // Under QPSQL the trigger needs a function that raises; the other branch signals from the
    // trigger itself. Either way every row update of DICOM_OBJECTS fails, while inserts still
    // work.
    if (TestSupport::driverName() == QLatin1String("QPSQL")) {
        if (!refuse)
            return runSql(QStringLiteral("DROP TRIGGER IF EXISTS qv_refuse_update ON DICOM_OBJECTS"));
        return runSql(QStringLiteral("CREATE OR REPLACE FUNCTION qv_refuse() RETURNS trigger AS $$ BEGIN RAISE "
                                     "EXCEPTION 'refused by the test'; END $$ LANGUAGE plpgsql"))
               && runSql(QStringLiteral("CREATE TRIGGER qv_refuse_update BEFORE UPDATE ON DICOM_OBJECTS FOR EACH ROW "
                                        "EXECUTE FUNCTION qv_refuse()"));
    }
    // IF EXISTS lets the drop succeed when there is no trigger, as in SetUp.
    if (!refuse)
        return runSql(QStringLiteral("DROP TRIGGER IF EXISTS qv_refuse_update"));
    return runSql(QStringLiteral("CREATE TRIGGER qv_refuse_update BEFORE UPDATE ON DICOM_OBJECTS FOR EACH ROW "
                                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'"));
}

class MaintenanceTasksTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        // Registered once for the whole suite; the JPEG 2000 pair lets CompressionTask write that
        // syntax and readFacts decode it.
        DJEncoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DcmRLEEncoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        DJ2KEncoderRegistration::registerCodecs(false, 64, 64, true, 0, true, EJ2KUC_never, false);
        DJ2KDecoderRegistration::registerCodecs(EJ2KUC_never, EJ2KPC_restore, false);
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(refuseInstanceUpdates(false));
        // Each test starts with no objects, studies, devices or unremoved paths, so the row counts
        // below are absolute.
        for (const char* table : {"DICOM_OBJECTS", "DICOM_STUDIES", "DICOM_STORAGE_DEVICES", "DICOM_UNREMOVED_PATHS"})
            ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM ") + table));
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(10, nullptr));
        // Regional mode starts off; the queued-removal test turns it on and back off.
        ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(false, nullptr));
        // The compression write step reads the folder once per process.
        ASSERT_TRUE(ServicesSettings::instance()->setTmpFolder(processTmp().path(), nullptr));
        // This holds only because processTmp() is the same folder in every test.
        ASSERT_EQ(WriteToTempFileCommand::temporaryFolder(), processTmp().path());
        m_tmp = WriteToTempFileCommand::temporaryFolder();
        m_storage = m_dir.filePath(QStringLiteral("storage"));
        ASSERT_TRUE(QDir().mkpath(m_storage));
        // One storage device rooted at m_storage, where stored files are placed.
        DicomStorageDevice device(-1, m_storage, true, 100000);
        int id = 0;
        ASSERT_TRUE(DicomStorageDevicesDAO::insert(device, id));
    }

    // Drops the trigger even after a failed test, so the next test can update rows.
    void TearDown() override { refuseInstanceUpdates(false); }

    // One temporary folder for the whole process, in step with the folder setting that is read
    // once.
    static QTemporaryDir& processTmp()
    {
        static QTemporaryDir dir;
        return dir;
    }

    // Stores instances 1..count of the series through the store pipeline.
    QStringList storeSeries(const QString& series, int count)
    {
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            TestInstance instance;
            instance.studyUid = studyUid;
            instance.seriesUid = series;
            instance.sopUid = series + QLatin1Char('.') + QString::number(i);
            instance.pixels = gradient(i);
            // Each received file gets a unique name in the temporary folder before the store
            // pipeline puts it into storage.
            const QString received = m_tmp + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
            EXPECT_TRUE(writeDicomFile(received, instance));
            StoreDicomFileContextData record;
            record.filePath = received;
            PipelineContext context;
            context.setContextData(record);
            EXPECT_TRUE(StoreDicomFileOperationHandler().process(&context));
            // The path the stored file is expected at; the check below fails if it is not there.
            paths << m_storage + QStringLiteral("/2024/01/31/P/PID1/") + studyUid + QStringLiteral("/OT.")
                         + instance.sopUid;
            EXPECT_TRUE(QFile::exists(paths.last())) << paths.last().toStdString();
        }
        return paths;
    }

    static int seriesId(const QString& uid)
    {
        // countRows gives the single integer of this query, here the series ID.
        return countRows(QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '%1'").arg(uid));
    }

    static QString rowSyntax(const QString& path)
    {
        // The SOP UID is what follows the last "/OT.": ".../OT.<seriesA>.2" gives "<seriesA>.2".
        const QString sopUid = path.section(QStringLiteral("/OT."), -1);
        return textOf(QStringLiteral("SELECT TRANSFER_SYNTAX_UID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '%1'")
                          .arg(sopUid));
    }

    static int compressedStatus(int id)
    {
        // Read as an integer: the tests expect 1 after a complete compression and 2 after one that
        // failed.
        return countRows(QStringLiteral("SELECT COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = %1").arg(id));
    }

    static QStringList backups(const QString& folder)
    {
        // Every entry whose path contains ".bak", file or folder.
        return entriesUnder(folder).filter(QStringLiteral(".bak"));
    }

    QTemporaryDir m_dir;
    QString m_tmp;
    QString m_storage;
};

TEST_F(MaintenanceTasksTest, CompressionRewritesFilesAndRowsTogetherAndLeavesNothingBehind)
{
    // Level 8 is the level at which the tests expect JPEG 2000 lossless files.
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressLevel(8, nullptr));
    const QStringList paths = storeSeries(seriesA, 3);
    QList<QByteArray> originalPixels;
    for (const QString& path : paths)
        originalPixels << readFacts(path).pixels;
    // A backup left by an earlier crash under the old fixed name.
    const QString stale = paths.first() + QStringLiteral(".bak.bak");
    // The stale backup must survive untouched: the task cleans up only the backups it made itself.
    ASSERT_TRUE(QFile::copy(paths.first(), stale));
    const int id = seriesId(seriesA);

    DataManagement::CompressionTask(id).perform();

    for (int i = 0; i < paths.size(); ++i) {
        // File syntax, decoded pixels and the row's syntax are checked together for each instance.
        const FileFacts facts = readFacts(paths[i]);
        EXPECT_EQ(facts.transferSyntax, QLatin1String(jpeg2000Lossless)) << i;
        EXPECT_EQ(facts.pixels, originalPixels[i]) << "lossless coding changed the pixels of instance " << i;
        EXPECT_EQ(rowSyntax(paths[i]), QLatin1String(jpeg2000Lossless)) << i;
    }
    EXPECT_EQ(compressedStatus(id), 1);
    EXPECT_EQ(backups(m_storage), QStringList{stale}) << "a backup was left behind, or the stale one was touched";
    // The encoding step leaves nothing in the temporary folder.
    EXPECT_TRUE(entriesUnder(m_tmp).isEmpty());

    // Already JPEG 2000: the level keeps the files as they are.
    QList<QByteArray> compressed;
    for (const QString& path : paths)
        compressed << readAll(path);
    // Resetting the status lets the task take the series again.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = 0")));
    DataManagement::CompressionTask(id).perform();
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readAll(paths[i]), compressed[i]) << i;
    EXPECT_EQ(compressedStatus(id), 1);
}

TEST_F(MaintenanceTasksTest, ManyInstancesCompressInParallelWithEveryRowMatchingItsFile)
{
    // Enough instances that the global pool runs the commits of several at
    // once, each on its own pooled connection.
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressLevel(8, nullptr));
    const QStringList paths = storeSeries(seriesA, 64);
    const int id = seriesId(seriesA);

    DataManagement::CompressionTask(id).perform();

    int compressed = 0;
    for (const QString& path : paths)
        compressed += readFacts(path).transferSyntax == QLatin1String(jpeg2000Lossless) ? 1 : 0;
    // All 64 files and all 64 rows must carry the JPEG 2000 syntax.
    EXPECT_EQ(compressed, paths.size());
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE TRANSFER_SYNTAX_UID = '%1'")
                            .arg(QLatin1String(jpeg2000Lossless))),
              paths.size());
    EXPECT_EQ(compressedStatus(id), 1);
}

TEST_F(MaintenanceTasksTest, RefusedRowUpdateRestoresTheOriginalFileAndTheNextRunSucceeds)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressLevel(8, nullptr));
    const QStringList paths = storeSeries(seriesA, 2);
    QList<QByteArray> originals;
    for (const QString& path : paths)
        originals << readAll(path);
    const int id = seriesId(seriesA);
    // From here on every DICOM_OBJECTS update fails, so each commit fails after its new file is in
    // place.
    ASSERT_TRUE(refuseInstanceUpdates(true));

    DataManagement::CompressionTask(id).perform();

    for (int i = 0; i < paths.size(); ++i) {
        // The original bytes must be back, not just some file with the old syntax.
        EXPECT_EQ(readAll(paths[i]), originals[i]) << "file " << i << " no longer matches its row";
        EXPECT_EQ(rowSyntax(paths[i]), QLatin1String(explicitLittle)) << i;
    }
    // The series is left with the failure status 2 instead of 1.
    EXPECT_EQ(compressedStatus(id), 2);
    // The restore consumes its backups as well.
    EXPECT_TRUE(backups(m_storage).isEmpty()) << backups(m_storage).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(entriesUnder(m_tmp).isEmpty());

    ASSERT_TRUE(refuseInstanceUpdates(false));
    // With the trigger gone and the status reset, the same series must now compress completely.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = 0")));
    DataManagement::CompressionTask(id).perform();
    for (const QString& path : paths) {
        EXPECT_EQ(readFacts(path).transferSyntax, QLatin1String(jpeg2000Lossless));
        EXPECT_EQ(rowSyntax(path), QLatin1String(jpeg2000Lossless));
    }
    EXPECT_EQ(compressedStatus(id), 1);
}

TEST_F(MaintenanceTasksTest, CorruptAndMissingFilesFailTheSeriesButNotTheOtherInstances)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressLevel(8, nullptr));
    const QStringList paths = storeSeries(seriesA, 3);
    {
        // The first file becomes unreadable as DICOM, and the second is removed below.
        QFile corrupt(paths[0]);
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly | QIODevice::Truncate));
        corrupt.write("not a DICOM file at all");
    }
    ASSERT_TRUE(QFile::remove(paths[1]));
    const int id = seriesId(seriesA);

    DataManagement::CompressionTask(id).perform();

    // The corrupt file is left as it was, and its row keeps the original syntax.
    EXPECT_EQ(readAll(paths[0]), QByteArray("not a DICOM file at all"));
    EXPECT_EQ(rowSyntax(paths[0]), QLatin1String(explicitLittle));
    EXPECT_FALSE(QFile::exists(paths[1]));
    // The third instance is compressed despite the two failures before it.
    EXPECT_EQ(readFacts(paths[2]).transferSyntax, QLatin1String(jpeg2000Lossless));
    EXPECT_EQ(rowSyntax(paths[2]), QLatin1String(jpeg2000Lossless));
    EXPECT_EQ(compressedStatus(id), 2);
    EXPECT_TRUE(entriesUnder(m_tmp).isEmpty());
}

TEST_F(MaintenanceTasksTest, RemovalTakesSeriesStudyAndFilesAndTheCollectorFinishesWhatCouldNotGo)
{
    const QStringList first = storeSeries(seriesA, 2);
    const QStringList second = storeSeries(seriesB, 2);
    // Both series are stored in this one study folder.
    const QString studyFolder = QFileInfo(first.first()).absolutePath();

    DataManagement::RemoveTask(seriesId(seriesA)).perform();
    for (const QString& path : first)
        EXPECT_FALSE(QFile::exists(path));
    // The study row stays while series B still belongs to it.
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES")), 1) << "the study still has a series";
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")), 2);
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES")), 1);

    // A file that cannot be deleted (a folder with content where the file
    // was: even root cannot remove it with a file deletion).
    ASSERT_TRUE(QFile::remove(second[0]));
    // A folder with a file inside now sits at the stored path.
    ASSERT_TRUE(QDir().mkpath(second[0]));
    QFile inside(second[0] + QStringLiteral("/held"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    DataManagement::RemoveTask(seriesId(seriesB)).perform();
    EXPECT_FALSE(QFile::exists(second[1]));
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES")), 0) << "the study lost its last series";
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")), 0);
    // The undeletable path is recorded exactly once for the garbage collector.
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT PATH FROM DICOM_UNREMOVED_PATHS")), second[0]);

    // While the folder still has content, the collector keeps both the folder and its row.
    GarbageCollector::deleteUnremovedItems();
    EXPECT_TRUE(QFileInfo::exists(second[0])) << "a folder with content was removed";
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")), 1);

    ASSERT_TRUE(QFile::remove(second[0] + QStringLiteral("/held")));
    // Once the folder is empty, the next pass removes it, the parents it leaves empty and the row,
    // but not the storage root.
    GarbageCollector::deleteUnremovedItems();
    EXPECT_FALSE(QFileInfo::exists(second[0]));
    EXPECT_FALSE(QFileInfo::exists(studyFolder)) << "the emptied parents stay";
    EXPECT_TRUE(QFileInfo::exists(m_storage)) << "the storage root itself was removed";
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")), 0);
}

TEST_F(MaintenanceTasksTest, QueuedRemovalSparesASeriesThatIsNoLongerDue)
{
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(true, nullptr));
    storeSeries(seriesA, 2);
    const int id = seriesId(seriesA);
    // Imported a while ago (MariaDB keeps whole seconds) and uploaded.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, IMPORT_DATE = '2020-01-01 00:00:00' "
                                      "WHERE SERIES_ID = %1")
                           .arg(id)));
    QVector<int> queued;
    ASSERT_TRUE(SeriesDAO::findSeriesForRemove(queued));
    ASSERT_EQ(queued, QVector<int>{id});

    // An instance arrives after the series was queued: not uploaded yet.
    const QStringList paths = storeSeries(seriesA, 3);
    DataManagement::RemoveTask byAge(id);
    DataManagement::RemoveForFreeSpaceTask forSpace(id);
    // Both the age-based and the free-space task must spare the series; the cast lets both sit in
    // one list of base pointers.
    for (DataManagement::RemoveTask* task : {&byAge, static_cast<DataManagement::RemoveTask*>(&forSpace)}) {
        task->perform();
        EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")), 3);
        for (const QString& path : paths)
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }

    // Uploaded again, it goes.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1 WHERE SERIES_ID = %1").arg(id)));
    // Once the series is uploaded again, the same task removes all three rows and files.
    DataManagement::RemoveTask(id).perform();
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")), 0);
    for (const QString& path : paths)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    // Turns regional mode off again, as SetUp also does for the next test.
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(false, nullptr));
}

TEST_F(MaintenanceTasksTest, FreeSpaceRemovalTakesTheOldestSeriesFirst)
{
    storeSeries(seriesA, 1);
    storeSeries(seriesB, 1);
    const int a = seriesId(seriesA);
    const int b = seriesId(seriesB);
    // B was imported long before A.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET IMPORT_DATE = '2020-01-01 00:00:00' WHERE SERIES_ID = %1")
                           .arg(b)));
    // With one device in the table, countRows reads its ID.
    const int device = countRows(QStringLiteral("SELECT ID FROM DICOM_STORAGE_DEVICES"));
    QVector<int> queued;
    ASSERT_TRUE(SeriesDAO::findSeriesForRemoveByStorage(device, queued));
    // Oldest import first: B before A.
    EXPECT_EQ(queued, (QVector<int>{b, a}));
}

TEST_F(MaintenanceTasksTest, CollectorDropsVanishedPathsDeletesFilesAndNeverRemovesARoot)
{
    const QString file = m_storage + QStringLiteral("/leftover.dcm");
    // An empty file for the collector to delete.
    QFile(file).open(QIODevice::WriteOnly);
    // A path already gone only loses its row, an existing file is deleted along with its row, and
    // the storage root keeps both.
    const struct {
        QString path;
        bool pathStays;
        bool rowStays;
    } cases[] = {
        {m_storage + QStringLiteral("/gone-long-ago"), false, false},
        {file, false, false},
        {m_storage, true, true}, // an empty storage root stays, whatever is recorded
    };
    for (const auto& entry : cases) {
        int id = 0;
        ASSERT_TRUE(UnremovedPathsDAO::insert(entry.path, id));
    }

    GarbageCollector::deleteUnremovedItems();

    for (const auto& entry : cases) {
        EXPECT_EQ(QFileInfo::exists(entry.path), entry.pathStays) << entry.path.toStdString();
        EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS WHERE PATH = '%1'")
                                .arg(entry.path)),
                  entry.rowStays ? 1 : 0)
            << entry.path.toStdString();
    }
}

TEST_F(MaintenanceTasksTest, BackupsOfAKilledCompressionAreFoundAtTheNextStart)
{
    const QStringList paths = storeSeries(seriesA, 2);
    const QByteArray first = readAll(paths[0]);
    const QByteArray second = readAll(paths[1]);
    // What a compression killed after making its backup leaves: the journal
    // row and the backup, with the stored file in place (or, killed between
    // the two renames of a copy, without it).
    const QString kept = CommitCompressedFileCommand::backupPathFor(paths[0]);
    // kept is a copy, so both the stored file and its backup exist.
    ASSERT_TRUE(QFile::copy(paths[0], kept));
    const QString lost = CommitCompressedFileCommand::backupPathFor(paths[1]);
    // lost is a rename, so only the backup still holds the file's bytes.
    ASSERT_TRUE(QFile::rename(paths[1], lost));
    // Each backup is recorded as an unremoved path, as a killed compression leaves it.
    for (const QString& path : {kept, lost}) {
        int id = 0;
        ASSERT_TRUE(UnremovedPathsDAO::insert(path, id));
    }

    // The collector must restore the missing file from its backup, delete the backup whose
    // original is present, and drop both rows.
    GarbageCollector::deleteUnremovedItems();

    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(lost));
    EXPECT_EQ(readAll(paths[0]), first);
    EXPECT_EQ(readAll(paths[1]), second) << "the stored file was not restored from its backup";
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")), 0);

    // A compression that runs to its end leaves neither backup nor journal row.
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressLevel(8, nullptr));
    DataManagement::CompressionTask(seriesId(seriesA)).perform();
    EXPECT_EQ(compressedStatus(seriesId(seriesA)), 1);
    EXPECT_TRUE(backups(m_storage).isEmpty());
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS")), 0);
}

TEST(BackupNames, OnlyAFreshBackupNameLeadsBackToItsStoredFile)
{
    const QString stored = QStringLiteral("/s/P1/1.2.3/CT.1.2.3.4");
    // backupPathFor and originalOfBackup must round-trip.
    EXPECT_EQ(CommitCompressedFileCommand::originalOfBackup(CommitCompressedFileCommand::backupPathFor(stored)), stored);
    // Names not of the form backupPathFor makes give an empty original: the old fixed suffix, an
    // ordinary file, 36 characters that are not a UUID, and the bare suffix.
    for (const QString& other : {QStringLiteral("/s/P1/1.2.3/CT.1.2.3.4.bak.bak"), QStringLiteral("/s/x.dcm"),
                                 QStringLiteral("/s/CT.1.not-a-uuid-at-all-but-36-characters-.bak.bak"),
                                 QStringLiteral(".bak.bak")})
        EXPECT_TRUE(CommitCompressedFileCommand::originalOfBackup(other).isEmpty()) << other.toStdString();
}

TEST_F(MaintenanceTasksTest, DatabaseUpdateRewritesRowsFromFilesAndRaisesTheVersion)
{
    const QStringList paths = storeSeries(seriesA, 2);
    const int id = seriesId(seriesA);
    // Version 2.1 counts as older, so findDeprecatedSeries lists the series.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1")));
    // Wrong values in objects, studies and series that only a rewrite from the files can correct.
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_OBJECTS SET OBJECT_NUMBER = 77, DCM_ROWS = 3")));
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_STUDIES SET PATIENT_NAME = 'WRONG^NAME'")));
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_SERIES SET SERIES_DATE = '19990101'")));
    QVector<int> deprecated;
    ASSERT_TRUE(SeriesDAO::findDeprecatedSeries(deprecated));
    ASSERT_EQ(deprecated, QVector<int>{id});

    DataManagement::UpdateDatabaseEntitiesTask(id).perform();

    // Object number 1 and 8 rows come back from the files for both instances.
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE OBJECT_NUMBER = 1 AND DCM_ROWS = 8")), 2);
    EXPECT_EQ(textOf(QStringLiteral("SELECT PATIENT_NAME FROM DICOM_STUDIES")), QStringLiteral("DOE^JOHN"));
    EXPECT_NE(textOf(QStringLiteral("SELECT SERIES_DATE FROM DICOM_SERIES")), QStringLiteral("19990101"));
    // The rewrite keeps the transfer syntax stored at arrival.
    for (const QString& path : paths)
        EXPECT_EQ(rowSyntax(path), QLatin1String(explicitLittle)) << "the stored syntax was lost";
    // The written version no longer counts as older, on either database.
    deprecated.clear();
    ASSERT_TRUE(SeriesDAO::findDeprecatedSeries(deprecated));
    EXPECT_TRUE(deprecated.isEmpty());
    QVector<QSharedPointer<ScheduleItem>> schedule;
    // The task must also leave no database-update window in the schedule.
    ASSERT_TRUE(ScheduleItemDAO::getScheduleItems(schedule));
    EXPECT_TRUE(schedule.isEmpty()) << "a database-update window is still added for today";
}

TEST_F(MaintenanceTasksTest, DatabaseUpdateWithAMissingFileKeepsTheOldVersion)
{
    const QStringList paths = storeSeries(seriesA, 3);
    const int id = seriesId(seriesA);
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1")));
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE DICOM_OBJECTS SET OBJECT_NUMBER = 77")));
    // Not the first row the task reads the study from: that one has no order.
    const QString missing = paths[1];
    ASSERT_TRUE(QFile::remove(missing));

    DataManagement::UpdateDatabaseEntitiesTask(id).perform();

    QVector<int> deprecated;
    ASSERT_TRUE(SeriesDAO::findDeprecatedSeries(deprecated));
    // A missing file keeps the series deprecated, so it is taken up again later.
    EXPECT_EQ(deprecated, QVector<int>{id});
    EXPECT_FALSE(QFile::exists(missing)) << "the update created a file";
    const int rewritten = countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE OBJECT_NUMBER = 1"));
    // Either the first file was the missing one (nothing rewritten) or the
    // two present files were rewritten; the missing one's row never is.
    EXPECT_TRUE(rewritten == 0 || rewritten == 2) << rewritten;
    // The row of the missing instance .2 keeps its wrong value 77.
    EXPECT_EQ(countRows(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '%1'")
                            .arg(seriesA + QStringLiteral(".2"))),
              77);
}

TEST_F(MaintenanceTasksTest, WorkerRunsCollectedTasksAndCollectsNothingAfterQuit)
{
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setStorWorkerThreadsCount(0, nullptr));
    storeSeries(seriesA, 1);
    const int id = seriesId(seriesA);
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1")));

    MaintenanceWorker worker;
    // With the thread count set to 0 above, the worker uses the ideal thread count.
    EXPECT_EQ(worker.maxThreadCount(), QThread::idealThreadCount());
    worker.start();
    worker.collectTasks(2); // removal is not scheduled: its gate is closed
    worker.collectTasks(77);
    worker.collectTasks(3);
    // Waits until no series is below version 2.0 and exactly one is above 2.105.
    EXPECT_TRUE(TestSupport::waitFor([] {
        return countRows(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < 2.0")) == 0
               && countRows(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION > 2.105")) == 1;
    }));
    // The series row is still there, so the collectTasks(2) call removed nothing.
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES WHERE ID = %1").arg(id)), 1);

    worker.quit();
    EXPECT_TRUE(worker.wait(5000));
    ASSERT_TRUE(runSql(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1")));
    // After quit, collecting must start nothing: after 300 of event processing the version is
    // still below 2.105.
    worker.collectTasks(3);
    TestSupport::processEvents(300);
    EXPECT_EQ(countRows(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < 2.105")), 1);
}

} // namespace
