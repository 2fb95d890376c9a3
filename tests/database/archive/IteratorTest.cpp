/*
 * Tests the iterators made by DBIteratorsFactory, which are used as init, isReady, first, then
 * next until isAtEnd. The instance iterator, given a series ID, yields every instance once, each
 * as a record that owns its own series and device objects. For an empty series, first fails and
 * the iterator is at its end at once. The study iterator lists only studies that have series, with
 * their series count, instance count and modalities, and filters on Patient ID, including a
 * trailing-"*" wildcard. The last test checks that iterators, once destroyed, do not keep more
 * connections than the pool allows.
 */
#include "ArchiveFixture.h"

#include "core/DatabaseConnectionPool.h"
#include "core/DatabaseSettings.h"
#include "database/archive/DBIteratorsFactory.h"
#include "database/archive/DicomObjectsIterator.h"
#include "database/archive/StudiesIterator.h"

#include <QSet>

class IteratorTest : public ArchiveTest
{
};

TEST_F(IteratorTest, InstanceIteratorYieldsEveryRowOnceWithOwnRecords)
{
    const int studyId = storeStudy(studyValues("1.1", "ab12", "X", "20240131"));
    const int seriesId = storeSeries(studyId, "1.1.1", "CT");
    for (int i = 1; i <= 3; ++i)
        storeInstance(seriesId, QStringLiteral("1.1.1.%1").arg(i), QString::number(i));

    std::unique_ptr<IDBIterator<DicomObject>> iterator(DBIteratorsFactory::createDicomObjectIterator(seriesId));
    iterator->init();
    ASSERT_TRUE(iterator->isReady());
    // next() before first() returns null rather than a record.
    EXPECT_EQ(iterator->next(), nullptr) << "next before first gives nothing";
    ASSERT_TRUE(iterator->first());
    QSet<QString> uids;
    std::vector<std::unique_ptr<DicomObject>> objects;
    while (iterator->isReady() && !iterator->isAtEnd()) {
        DicomObject* object = iterator->next();
        ASSERT_NE(object, nullptr);
        objects.emplace_back(object);
        uids.insert(object->getSopInstanceUid());
    }
    EXPECT_EQ(objects.size(), 3u);
    EXPECT_EQ(uids.size(), 3);
    EXPECT_EQ(iterator->next(), nullptr);
    ASSERT_EQ(objects.size(), 3u);
    // Each record holds its own series and device objects, so freeing the first one (reset below)
    // leaves the second's full path intact.
    EXPECT_NE(objects[0]->getSeries(), objects[1]->getSeries());
    EXPECT_NE(objects[0]->getStorageDevice(), objects[1]->getStorageDevice());
    const QString second = objects[1]->getFullPath();
    objects[0].reset();
    EXPECT_EQ(objects[1]->getFullPath(), second);
    EXPECT_TRUE(second.startsWith(QStringLiteral("/data/s1/2024/01/31/A/ab12/1.1/CT.1.1.1."))) << second.toStdString();
}

TEST_F(IteratorTest, EmptySeriesIsAtEndAtOnce)
{
    const int seriesId = storeSeries(storeStudy(studyValues("2.1")), "2.1.1");
    std::unique_ptr<IDBIterator<DicomObject>> iterator(DBIteratorsFactory::createDicomObjectIterator(seriesId));
    iterator->init();
    ASSERT_TRUE(iterator->isReady());
    // first() on an empty series returns false and leaves the iterator at its end.
    EXPECT_FALSE(iterator->first());
    EXPECT_TRUE(iterator->isAtEnd());
    EXPECT_EQ(iterator->next(), nullptr);
}

TEST_F(IteratorTest, StudyIteratorListsStudiesWithSeriesAndFilters)
{
    // A study with no series; the "NOSERIES" case expects zero rows, so the study iterator skips
    // it.
    storeStudy(studyValues("3.0", "NOSERIES"));
    for (int i = 1; i <= 4; ++i) {
        const QString uid = QStringLiteral("3.%1").arg(i);
        // Odd i (1 and 3) gets "ODD" and even i (2 and 4) gets "EVEN", so each filter matches two
        // studies.
        const int studyId = storeStudy(studyValues(uid, i % 2 ? "ODD" : "EVEN"));
        storeInstance(storeSeries(studyId, uid + ".1", "CT"), uid + ".1.1");
        // Each study gets a CT series with one instance and an empty MR series, giving a series
        // count of 2, an instance count of 1 and modalities "CT" and "MR". The modalities are
        // sorted because their order is not fixed.
        storeSeries(studyId, uid + ".2", "MR");
    }
    const struct {
        const char* patientId;
        int expected;
    } cases[] = {{nullptr, 4}, {"ODD", 2}, {"E*", 2}, {"NOSERIES", 0}, {"nobody", 0}};
    for (const auto& c : cases) {
        DicomValuesHolder keys;
        if (c.patientId)
            keys.setValue(PatientID, QString::fromLatin1(c.patientId));
        std::unique_ptr<IDBIterator<Study>> iterator(DBIteratorsFactory::createStudyIterator(keys));
        iterator->init();
        ASSERT_TRUE(iterator->isReady());
        iterator->first();
        QSet<QString> uids;
        int rows = 0;
        while (iterator->isReady() && !iterator->isAtEnd()) {
            std::unique_ptr<Study> study(iterator->next());
            ASSERT_TRUE(study);
            ++rows;
            uids.insert(study->getStudyInstanceUid());
            EXPECT_EQ(study->getSeriesCount(), 2);
            EXPECT_EQ(study->getInstanceCount(), 1);
            QStringList modalities = study->getModalities().split('\\');
            modalities.sort();
            EXPECT_EQ(modalities, (QStringList{"CT", "MR"}));
        }
        EXPECT_EQ(rows, c.expected) << (c.patientId ? c.patientId : "(none)");
        EXPECT_EQ(uids.size(), c.expected);
    }
}

TEST_F(IteratorTest, IteratorsGiveTheirConnectionBack)
{
    const int seriesId = storeSeries(storeStudy(studyValues("4.1")), "4.1.1");
    storeInstance(seriesId, "4.1.1.1");
    // More iterators, one after another, than the pool has connections.
    const int rounds = DatabaseSettings::instance()->getMaxConnectionsNumber() + 5;
    for (int i = 0; i < rounds; ++i) {
        std::unique_ptr<IDBIterator<DicomObject>> objects(DBIteratorsFactory::createDicomObjectIterator(seriesId));
        objects->init();
        ASSERT_TRUE(objects->isReady()) << "round " << i;
        ASSERT_TRUE(objects->first());
        // The temporary unique_ptr frees the returned record at once.
        std::unique_ptr<DicomObject>(objects->next());
        std::unique_ptr<IDBIterator<Study>> studies(DBIteratorsFactory::createStudyIterator(DicomValuesHolder()));
        studies->init();
        ASSERT_TRUE(studies->isReady()) << "round " << i;
    }
    EXPECT_LE(DatabaseConnectionPool::getInstance()->openCount(),
              DatabaseSettings::instance()->getMaxConnectionsNumber());
}
