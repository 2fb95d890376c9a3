#include "ArchiveFixture.h"

#include <QSet>

#include <atomic>
#include <thread>
#include <vector>

class InstanceDaoTest : public ArchiveTest
{
};

TEST_F(InstanceDaoTest, InsertGetUpdateAndFullPath)
{
    // Patient ID "ab12" and date "20240131" feed the full path checked below; instance number
    // "007" checks how numbers are read back.
    const int studyId = storeStudy(studyValues("1.1", "ab12", "DOE", "20240131"));
    const int seriesId = storeSeries(studyId, "1.1.1", "CT");
    storeInstance(seriesId, "1.1.1.1", "007");

    DicomObject* object = nullptr;
    ASSERT_TRUE(DicomObjectsDAO::get("1.1.1.1", object));
    ASSERT_NE(object, nullptr);
    std::unique_ptr<DicomObject> owned(object);
    // Stored as "007" and read back as "7": leading zeros do not survive the round trip.
    EXPECT_EQ(object->getInstanceNumber(), QStringLiteral("7"));
    EXPECT_EQ(object->getSeries()->getDatabaseId(), seriesId);
    EXPECT_EQ(object->getRows(), 512);
    EXPECT_EQ(object->getNumberOfFrames(), 2);
    // The instance comes back with its storage device filled in from the device table, path
    // included.
    EXPECT_EQ(object->getStorageDevice()->getID(), m_deviceId);
    EXPECT_EQ(object->getStorageDevice()->getStoragePath(), QStringLiteral("/data/s1"));

    object->setTransferSyntaxUid(QStringLiteral("1.2.840.10008.1.2.4.90"));
    object->setRows(100);
    ASSERT_TRUE(DicomObjectsDAO::updateObject(*object, nullptr));
    QSharedPointer<DicomObject> full;
    // Empty series and study UIDs mean no filter on either.
    ASSERT_TRUE(DicomObjectsDAO::getWithFullPathByUID("1.1.1.1", full, QString(), QString()));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->getTransferSyntaxUid(), QStringLiteral("1.2.840.10008.1.2.4.90"));
    EXPECT_EQ(full->getRows(), 100);
    EXPECT_EQ(full->getFullPath(), QStringLiteral("/data/s1/2024/01/31/A/ab12/1.1/CT.1.1.1.1"));

    QSharedPointer<DicomObject> none;
    // A study UID that does not match is still a successful call; it simply leaves the pointer
    // null, while the matching pair "1.1.1"/"1.1" finds the instance.
    ASSERT_TRUE(DicomObjectsDAO::getWithFullPathByUID("1.1.1.1", none, "1.1.1", "wrong"));
    EXPECT_FALSE(none);
    ASSERT_TRUE(DicomObjectsDAO::getWithFullPathByUID("1.1.1.1", none, "1.1.1", "1.1"));
    EXPECT_TRUE(none);

    int id = 0;
    ASSERT_TRUE(DicomObjectsDAO::getId("1.1.1.1", id));
    EXPECT_EQ(id, object->getDatabaseId());
    // An unknown UID succeeds and reports -1 as the ID.
    ASSERT_TRUE(DicomObjectsDAO::getId("no.such", id));
    EXPECT_EQ(id, -1);

    DicomObject empty;
    // A default-built instance with no UIDs and no series is refused by both insert and update.
    EXPECT_FALSE(DicomObjectsDAO::insert(empty, nullptr));
    EXPECT_FALSE(DicomObjectsDAO::updateObject(empty, nullptr));
    DicomObject* missing = nullptr;
    // get of an unknown UID succeeds and leaves the pointer null.
    ASSERT_TRUE(DicomObjectsDAO::get("no.such", missing));
    EXPECT_EQ(missing, nullptr);
}

namespace {
// A minimal instance: only SOP Instance and SOP Class UIDs, a parent series known by ID, and a
// storage device known by ID.
std::unique_ptr<DicomObject> instanceOf(int seriesId, int deviceId, const QString& uid)
{
    DicomValuesHolder values;
    values.setValue(SOPInstanceUID, uid);
    values.setValue(SOPClassUID, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    auto* series = new Series;
    series->setDatabaseId(seriesId);
    std::unique_ptr<DicomObject> object(DicomObject::createFromDicomValues(values, series));
    object->setStorageDevice(new DicomStorageDevice(deviceId, QString()));
    return object;
}
} // namespace

// Two processes storing one instance meet in the database: the second insert,
// on its own connection and while the first is still uncommitted, adds no row
// and says so, and its transaction goes on.
TEST_F(InstanceDaoTest, ConcurrentSecondInsertOfOneInstanceAddsNoRow)
{
    const int seriesId = storeSeries(storeStudy(studyValues("2.1")), "2.1.1");
    const auto object = instanceOf(seriesId, m_deviceId, QStringLiteral("2.1.1.1"));

    // The first connection inserts inside a transaction that stays open while the second thread
    // starts, so the second insert can meet an uncommitted row. Thread timing is not controlled,
    // and the expected results are the same whichever commit comes first.
    auto first = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(first->startTransaction());
    bool firstInserted = false;
    ASSERT_TRUE(DicomObjectsDAO::insert(*object, first, &firstInserted));
    EXPECT_TRUE(firstInserted);

    bool secondOk = false;
    // Starts as true so the test can see that insert really reported false.
    bool secondInserted = true;
    bool secondGoesOn = false;
    std::thread second([&] {
        auto connection = QSharedPointer<SqlConnection>::create();
        if (!connection->startTransaction())
            return;
        secondOk = DicomObjectsDAO::insert(*object, connection, &secondInserted);
        // The transaction is still usable after the refused row.
        QSqlQuery query = connection->query();
        // A query and a commit on the same connection after the refused row show that the
        // transaction was not aborted.
        secondGoesOn = query.exec(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")) && query.next()
                       && connection->commitTransaction();
    });
    ASSERT_TRUE(first->commitTransaction());
    second.join();
    EXPECT_TRUE(secondOk);
    EXPECT_FALSE(secondInserted);
    EXPECT_TRUE(secondGoesOn);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '2.1.1.1'"), 1);

    // Without a place for the answer, a second row is a failure.
    EXPECT_FALSE(DicomObjectsDAO::insert(*object, nullptr));

    // Many stores of one new instance at once: one row, one of them told so.
    const auto racing = instanceOf(seriesId, m_deviceId, QStringLiteral("2.1.1.2"));
    // Eight threads store one new UID at the same moment, each on its own connection. The counters
    // are atomic because the threads bump them concurrently; no store may fail, and exactly one
    // may report that it added the row.
    std::atomic<int> added{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> stores;
    for (int i = 0; i < 8; ++i)
        stores.emplace_back([&] {
            bool inserted = false;
            if (!DicomObjectsDAO::insert(*racing, nullptr, &inserted))
                ++failed;
            else if (inserted)
                ++added;
        });
    for (auto& store : stores)
        store.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '2.1.1.2'"), 1);
}

TEST_F(InstanceDaoTest, PathsCountsAndRemoval)
{
    // A second device, so path and removal queries can be checked per device.
    DicomStorageDevice second(-1, QStringLiteral("/data/s2"), true, 10);
    int secondId = 0;
    ASSERT_TRUE(DicomStorageDevicesDAO::insert(second, secondId));
    const int studyId = storeStudy(studyValues("2.1", "pp", "X", "20230102"));
    const int seriesId = storeSeries(studyId, "2.1.1", "MR");
    storeInstance(seriesId, "2.1.1.1");
    // The second instance goes to the second device, so its path starts with "/data/s2".
    storeInstance(seriesId, "2.1.1.2", "2", secondId);

    QStringList paths;
    ASSERT_TRUE(DicomObjectsDAO::getObjectPathsByStudy("2.1", paths));
    // Sorted before comparing, because the order of the returned paths is not what is being
    // tested.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"/data/s1/2023/01/02/P/pp/2.1/MR.2.1.1.1", "/data/s2/2023/01/02/P/pp/2.1/MR.2.1.1.2"}));
    // The list is not cleared: the two study paths plus two series paths make four.
    ASSERT_TRUE(DicomObjectsDAO::getObjectPathsBySeries(seriesId, paths));
    EXPECT_EQ(paths.size(), 4) << "the list is appended to";
    paths.clear();
    ASSERT_TRUE(DicomObjectsDAO::getObjectPathsBySeries(QStringLiteral("2.1.1"), paths));
    EXPECT_EQ(paths.size(), 2);
    paths.clear();
    ASSERT_TRUE(DicomObjectsDAO::getObjectPathsByStorage(secondId, paths));
    EXPECT_EQ(paths, QStringList{"/data/s2/2023/01/02/P/pp/2.1/MR.2.1.1.2"});

    int images = -1;
    ASSERT_TRUE(DicomObjectsDAO::getNumberOfImages(seriesId, images));
    EXPECT_EQ(images, 2);
    // Only the second device's instance is removed, taking the series from two images to one.
    ASSERT_TRUE(DicomObjectsDAO::removeObjectsByStorage(secondId));
    ASSERT_TRUE(DicomObjectsDAO::getNumberOfImages(seriesId, images));
    EXPECT_EQ(images, 1);
    ASSERT_TRUE(DicomObjectsDAO::removeObject("2.1.1.1"));
    ASSERT_TRUE(DicomObjectsDAO::getNumberOfImages(seriesId, images));
    EXPECT_EQ(images, 0);
    // Removing a UID that is already gone still reports success.
    EXPECT_TRUE(DicomObjectsDAO::removeObject("2.1.1.1"));
}

TEST_F(InstanceDaoTest, SearchesOrderAndSelect)
{
    const int studyId = storeStudy(studyValues("3.1"));
    // Series are stored in reverse number order, and instance "10" before "2", so the result order
    // must come from sorting, not from insertion. "2" before "10" shows instance numbers are
    // compared as numbers.
    const int s2 = storeSeries(studyId, "3.1.2", "CT", "2");
    const int s1 = storeSeries(studyId, "3.1.1", "CT", "1");
    storeInstance(s2, "3.1.2.10", "10");
    storeInstance(s2, "3.1.2.2", "2");
    storeInstance(s1, "3.1.1.1", "1");
    // An unrelated study that the study-UID search must leave out.
    const int other = storeStudy(studyValues("3.9"));
    storeInstance(storeSeries(other, "3.9.1"), "3.9.1.1");

    DicomValuesHolder keys;
    keys.setValue(StudyInstanceUID, QStringLiteral("3.1"));
    QVector<DicomObject*> found;
    ASSERT_TRUE(DicomObjectsDAO::find(keys, found));
    QStringList order;
    for (DicomObject* o : found)
        order.append(o->getSopInstanceUid());
    EXPECT_EQ(order, (QStringList{"3.1.1.1", "3.1.2.2", "3.1.2.10"})) << "series number, then instance number";
    ASSERT_EQ(found.size(), 3);
    // Both instances belong to series s2 yet get separate Series objects, so each record owns its
    // own parent.
    EXPECT_NE(found[1]->getSeries(), found[2]->getSeries());
    EXPECT_FALSE(found[2]->getFullPath().isEmpty());
    deleteAll(found);

    // The keys now hold both a study UID and a series UID; only the series' single instance is
    // returned.
    keys.setValue(SeriesInstanceUID, QStringLiteral("3.1.1"));
    ASSERT_TRUE(DicomObjectsDAO::find(keys, found));
    EXPECT_EQ(found.size(), 1) << "the series wins over the study";
    deleteAll(found);
    // Empty keys are refused by find.
    EXPECT_FALSE(DicomObjectsDAO::find(DicomValuesHolder(), found));

    // Four instances exist; offset 1 with a limit of 2 returns two of them.
    ASSERT_TRUE(DicomObjectsDAO::findByVariousParams(DicomValuesHolder(), found, false, 2, 1));
    EXPECT_EQ(found.size(), 2);
    deleteAll(found);
    keys = DicomValuesHolder();
    keys.setValue(StudyInstanceUID, QStringLiteral("3.1"));
    // "1*" matches instance numbers that start with 1, so "1" and "10" are found and "2" is not.
    keys.setValue(InstanceNumber, QStringLiteral("1*"));
    ASSERT_TRUE(DicomObjectsDAO::findFullEntityByVariousParams(keys, found, false, 10, 0));
    order.clear();
    for (DicomObject* o : found)
        order.append(o->getSopInstanceUid());
    EXPECT_EQ(order, (QStringList{"3.1.1.1", "3.1.2.10"}));
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found[0]->getSeries()->getStudy()->getAccessionNumber(), QStringLiteral("ACC-3.1"));
    deleteAll(found);

    // Two instances in series 3.1.2 plus one in 3.9.1 give three.
    ASSERT_TRUE(DicomObjectsDAO::findByUIDs(SeriesLevel, {"3.1.2", "3.9.1"}, found));
    EXPECT_EQ(found.size(), 3);
    deleteAll(found);
    EXPECT_FALSE(DicomObjectsDAO::findByUIDs(StudyLevel, {}, found)) << "an empty IN list is refused";
    // PATIENT level selects by Patient ID: a study UID selects nothing.
    ASSERT_TRUE(DicomObjectsDAO::findByUIDs(PatientLevel, {"3.1"}, found));
    EXPECT_TRUE(found.isEmpty());
    QHash<QString, QSharedPointer<DicomObject>> byUid;
    // A UID listed twice does not double the result: the three instances of study 3.1 come back
    // once each.
    ASSERT_TRUE(DicomObjectsDAO::findByUIDs(StudyLevel, {"3.1", "3.1"}, byUid));
    EXPECT_EQ(byUid.size(), 3);

    // Series s2 holds two instances; the other study holds one.
    ASSERT_TRUE(DicomObjectsDAO::findByID(SeriesLevel, s2, found));
    EXPECT_EQ(found.size(), 2);
    deleteAll(found);
    ASSERT_TRUE(DicomObjectsDAO::findByID(StudyLevel, other, found));
    EXPECT_EQ(found.size(), 1);
    deleteAll(found);
}

// Searches across the archive read their page in the order of the
// instances' key: every matching instance once, page after page, whatever
// level the keys restrict.
TEST_F(InstanceDaoTest, ArchiveWidePagesWalkEveryMatchOnceInKeyOrder)
{
    // Rows are stored with series and studies interleaved; each expected list keeps that storage
    // order, which is the order the pages must follow.
    const int first = storeStudy(studyValues("5.1", "P-A"));
    const int mr = storeSeries(first, "5.1.2", "MR", "2");
    const int ct = storeSeries(first, "5.1.1", "CT", "1");
    storeInstance(mr, "5.1.2.3", "3");
    storeInstance(ct, "5.1.1.9", "9");
    storeInstance(mr, "5.1.2.1", "1");
    const int second = storeStudy(studyValues("5.2", "P-B"));
    storeInstance(storeSeries(second, "5.2.1", "MR", "1"), "5.2.1.1", "1");
    storeInstance(ct, "5.1.1.2", "2");

    struct Case
    {
        const char* what;
        KeysDicom key;
        const char* value; // empty: no key
        QStringList expected; // in the order they were stored
    };
    const QList<Case> cases = {
        {"no key", PatientID, "", {"5.1.2.3", "5.1.1.9", "5.1.2.1", "5.2.1.1", "5.1.1.2"}},
        {"a study key", PatientID, "P-A", {"5.1.2.3", "5.1.1.9", "5.1.2.1", "5.1.1.2"}},
        {"a series key", Modality, "MR", {"5.1.2.3", "5.1.2.1", "5.2.1.1"}},
        {"an instance key", InstanceNumber, "1", {"5.1.2.1", "5.2.1.1"}},
    };
    for (const Case& c : cases) {
        DicomValuesHolder keys;
        // An empty value means the search runs with no key at all.
        if (*c.value)
            keys.setValue(c.key, QString::fromLatin1(c.value));
        for (const bool full : {false, true}) {
            QStringList walked;
            // Pages of two at offsets 0, 2, 4 and 6. At most five instances match, so the last
            // pages are partly or wholly empty, and together the pages must list each match
            // exactly once.
            for (unsigned int offset = 0; offset < 8; offset += 2) {
                QVector<DicomObject*> found;
                ASSERT_TRUE(full ? DicomObjectsDAO::findFullEntityByVariousParams(keys, found, false, 2, offset)
                                 : DicomObjectsDAO::findByVariousParams(keys, found, false, 2, offset))
                    << c.what;
                for (DicomObject* o : found) {
                    walked.append(o->getSopInstanceUid());
                    // Even records from the non-full finder must carry their study UID.
                    EXPECT_FALSE(o->getSeries()->getStudy()->getStudyInstanceUid().isEmpty()) << c.what;
                }
                deleteAll(found);
            }
            EXPECT_EQ(walked, c.expected) << c.what << (full ? " (full rows)" : "");
        }
    }
}

TEST_F(InstanceDaoTest, StorageDevicesAndUnremovedPaths)
{
    QVector<DicomStorageDevice*> devices;
    // The backslash path is read back below with forward slashes.
    DicomStorageDevice disabled(-1, QStringLiteral("\\mnt\\archive"), false, 5);
    int disabledId = 0;
    ASSERT_TRUE(DicomStorageDevicesDAO::insert(disabled, disabledId));
    // Device IDs grow, so the new device's ID is above the fixture's.
    EXPECT_GT(disabledId, m_deviceId);
    ASSERT_TRUE(DicomStorageDevicesDAO::getAll(devices));
    // Two devices exist: the fixture's and the disabled one; only the first is enabled.
    EXPECT_EQ(devices.size(), 2);
    deleteAll(devices);
    ASSERT_TRUE(DicomStorageDevicesDAO::getEnabledDevices(devices));
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0]->getID(), m_deviceId);
    EXPECT_TRUE(devices[0]->isEnabled());
    deleteAll(devices);

    ASSERT_TRUE(DicomStorageDevicesDAO::updateFreeSize(disabledId, 77));
    QSharedPointer<DicomStorageDevice> device;
    ASSERT_TRUE(DicomStorageDevicesDAO::get(disabledId, device));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->getFreeSpace(), 77);
    // The stored backslashes come back as forward slashes.
    EXPECT_EQ(device->getStoragePath(), QStringLiteral("/mnt/archive"));
    EXPECT_FALSE(device->isEnabled());
    device->setEnabled(true);
    device->setStoragePath(QStringLiteral("/mnt/other"));
    // update writes the enabled flag and the path, so both devices are enabled afterwards.
    ASSERT_TRUE(DicomStorageDevicesDAO::update(*device));
    ASSERT_TRUE(DicomStorageDevicesDAO::getEnabledDevices(devices));
    EXPECT_EQ(devices.size(), 2);
    deleteAll(devices);
    ASSERT_TRUE(DicomStorageDevicesDAO::remove(*device));
    QSharedPointer<DicomStorageDevice> gone;
    // get of a removed ID succeeds and leaves the pointer null.
    ASSERT_TRUE(DicomStorageDevicesDAO::get(disabledId, gone));
    EXPECT_FALSE(gone);
    EXPECT_TRUE(DicomStorageDevicesDAO::remove(*device)) << "removing nothing is a success";

    int first = 0;
    int second = 0;
    // A path with a space and a single quote must be stored and read back unchanged.
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/data/s1/a b'c"), first));
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/data/s1/d"), second));
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    // getAll adds to the hash without clearing it: the -5 entry plus the two stored paths make
    // three.
    QHash<int, QString> paths{{-5, QStringLiteral("kept")}};
    ASSERT_TRUE(UnremovedPathsDAO::getAll(paths));
    EXPECT_EQ(paths.size(), 3);
    EXPECT_EQ(paths.value(first), QStringLiteral("/data/s1/a b'c"));
    ASSERT_TRUE(UnremovedPathsDAO::remove(first));
    paths.clear();
    ASSERT_TRUE(UnremovedPathsDAO::getAll(paths));
    EXPECT_EQ(paths.keys(), QList<int>{second});
}
