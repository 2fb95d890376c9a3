/*
 * Tests for SeriesDAO against the archive database that ArchiveTest prepares. They cover inserting
 * a series with its status row, reading it back with or without aggregates over its instances,
 * updates, removal, and paged searches. In those searches only series with instances take a place,
 * and each series counts only the instances the keys match. Rows are stored parent first through
 * the fixture's storeStudy, storeSeries and storeInstance, each taking the id its parent returned.
 * Series handed back as raw pointers belong to the test and are freed with unique_ptr or
 * deleteAll.
 */
#include "ArchiveFixture.h"

#include "database/sql/SqlDialect.h"

// Adds nothing to ArchiveTest; it gives these tests their own suite name.
class SeriesDaoTest : public ArchiveTest
{
};

// Storing the series writes one status row with both flags at 0. get() reads the series back with
// the study id, the instance and frame counts, and the distinct SOP classes and transfer syntaxes
// of its instances.
TEST_F(SeriesDaoTest, InsertWritesTheStatusRowAndGetAggregates)
{
    const int studyId = storeStudy(studyValues("1.1"));
    const int seriesId = storeSeries(studyId, "1.1.1", "MR", "7");
    ASSERT_GT(seriesId, 0);
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM SERIES_STATUSES WHERE SERIES_ID = %1 AND UPLOADED = 0 AND "
                            "COMPRESSED = 0")
                        .arg(seriesId)),
              1);

    Series* series = nullptr;
    // The call succeeds but leaves the pointer null: get() answers only for series that hold
    // instances.
    ASSERT_TRUE(SeriesDAO::get("1.1.1", series));
    EXPECT_EQ(series, nullptr) << "a series without instances is not found by get";
    int id = 0;
    // getId has no such condition and finds the empty series' id.
    ASSERT_TRUE(SeriesDAO::getId("1.1.1", id));
    EXPECT_EQ(id, seriesId);

    // Two of the three instances share class 1.2.3, so the class list below must hold each class
    // only once.
    storeInstance(seriesId, "1.1.1.1", "1", -1, "1.2.3");
    storeInstance(seriesId, "1.1.1.2", "2", -1, "1.2.4");
    storeInstance(seriesId, "1.1.1.3", "3", -1, "1.2.3");
    ASSERT_TRUE(SeriesDAO::get("1.1.1", series));
    ASSERT_NE(series, nullptr);
    std::unique_ptr<Series> owned(series);
    EXPECT_EQ(series->getDatabaseId(), seriesId);
    ASSERT_NE(series->getStudy(), nullptr);
    EXPECT_EQ(series->getStudy()->getDatabaseId(), studyId);
    EXPECT_EQ(series->getSeriesNumber(), QStringLiteral("7"));
    EXPECT_EQ(series->getModality(), QStringLiteral("MR"));
    // Three instances give a count of 3, and their frames add up to 6.
    EXPECT_EQ(series->getInstanceCount(), 3);
    EXPECT_EQ(series->getFrameCount(), 6);
    // The classes come back in no fixed order, so they are sorted before comparing.
    QStringList classes = series->getSopClassUids();
    classes.sort();
    EXPECT_EQ(classes, (QStringList{"1.2.3", "1.2.4"}));
    EXPECT_EQ(series->getTransferSyntaxUids(), QStringList{"1.2.840.10008.1.2.1"});

    series->setSeriesDescription(QStringLiteral("changed"));
    // The series number is stored so that text which is not a number reads back as "0".
    series->setSeriesNumber(QStringLiteral("not a number"));
    ASSERT_TRUE(SeriesDAO::update(*series));
    Series* reread = nullptr;
    ASSERT_TRUE(SeriesDAO::get("1.1.1", reread));
    std::unique_ptr<Series> ownedReread(reread);
    EXPECT_EQ(reread->getSeriesDescription(), QStringLiteral("changed"));
    EXPECT_EQ(reread->getSeriesNumber(), QStringLiteral("0"));

    int parent = 0;
    ASSERT_TRUE(SeriesDAO::getSeriesParentId(seriesId, parent));
    EXPECT_EQ(parent, studyId);
    // An unknown series id still succeeds, and it reports -1 as its parent.
    ASSERT_TRUE(SeriesDAO::getSeriesParentId(999999, parent));
    EXPECT_EQ(parent, -1);
    int seriesCount = 0;
    ASSERT_TRUE(SeriesDAO::getSeriesCount(studyId, seriesCount));
    EXPECT_EQ(seriesCount, 1);

    // Removing the series takes its objects and its status row with it, and the study is left with
    // no series.
    ASSERT_TRUE(SeriesDAO::remove(seriesId));
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_OBJECTS"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES"), 0);
    ASSERT_TRUE(SeriesDAO::getSeriesCount(studyId, seriesCount));
    EXPECT_EQ(seriesCount, 0);
    // Removing a UID that matches nothing is not an error.
    EXPECT_TRUE(SeriesDAO::remove(QStringLiteral("no.such")));
}

// The store path's look-up must find exactly the series get() finds, with the
// same row and status, however many instances the series holds.
TEST_F(SeriesDaoTest, GetWithStatusFindsWhatGetFindsWithoutAggregates)
{
    // Two series under one study, so getWithStatus must pick the row by UID and not by study.
    const int studyId = storeStudy(studyValues("4.1"));
    const int seriesId = storeSeries(studyId, "4.1.1", "MR", "9");
    const int otherId = storeSeries(studyId, "4.1.2", "CT", "1");

    Series* series = nullptr;
    // An unknown UID gives true and a null series.
    ASSERT_TRUE(SeriesDAO::getWithStatus("no.such", series));
    EXPECT_EQ(series, nullptr);
    // A series with no instances is not found, just as with get().
    ASSERT_TRUE(SeriesDAO::getWithStatus("4.1.1", series));
    EXPECT_EQ(series, nullptr) << "a series without instances is not found, as by get";

    for (int i = 1; i <= 3; ++i)
        storeInstance(seriesId, QString("4.1.1.%1").arg(i), QString::number(i));
    storeInstance(otherId, "4.1.2.1");
    // Upload status 1 and compression status 2 are set here so that the read below can tell real
    // values from the defaults of 0.
    ASSERT_TRUE(SeriesDAO::updateUploadedStatus(seriesId, 1));
    ASSERT_TRUE(SeriesDAO::updateCompressedStatus(seriesId, 2));

    Series* full = nullptr;
    ASSERT_TRUE(SeriesDAO::get("4.1.1", full));
    // Both reads must agree on id, study, UID, modality, number, description and both statuses.
    // Only getWithStatus leaves the aggregates out, so its instance count is 0 and its class list
    // is empty.
    ASSERT_TRUE(SeriesDAO::getWithStatus("4.1.1", series));
    ASSERT_NE(full, nullptr);
    ASSERT_NE(series, nullptr);
    std::unique_ptr<Series> ownedFull(full);
    std::unique_ptr<Series> owned(series);
    EXPECT_EQ(series->getDatabaseId(), seriesId);
    ASSERT_NE(series->getStudy(), nullptr);
    EXPECT_EQ(series->getStudy()->getDatabaseId(), studyId);
    EXPECT_EQ(series->getSeriesInstanceUid(), full->getSeriesInstanceUid());
    EXPECT_EQ(series->getModality(), full->getModality());
    EXPECT_EQ(series->getSeriesNumber(), full->getSeriesNumber());
    EXPECT_EQ(series->getSeriesDescription(), full->getSeriesDescription());
    EXPECT_EQ(series->getUploadStatus(), 1);
    EXPECT_EQ(series->getCompressionStatus(), 2);
    EXPECT_EQ(series->getUploadStatus(), full->getUploadStatus());
    EXPECT_EQ(series->getCompressionStatus(), full->getCompressionStatus());
    EXPECT_EQ(full->getInstanceCount(), 3);
    EXPECT_EQ(series->getInstanceCount(), 0) << "no aggregates over the instances";
    EXPECT_TRUE(series->getSopClassUids().isEmpty());
}

// Inserting a UID that is already stored adds no row. The series takes the stored id and the
// stored modality "US" instead of the "CT" it was built with, and no second status row appears.
TEST_F(SeriesDaoTest, DuplicateThroughOwnConnectionFindsTheStoredRow)
{
    const int studyId = storeStudy(studyValues("2.1"));
    const int seriesId = storeSeries(studyId, "2.1.1", "US");
    DicomValuesHolder values;
    values.setValue(SeriesInstanceUID, QStringLiteral("2.1.1"));
    values.setValue(Modality, QStringLiteral("CT"));
    auto* study = new Study;
    study->setDatabaseId(studyId);
    std::unique_ptr<Series> again(Series::createFromDicomValues(values, study));
    ASSERT_TRUE(SeriesDAO::insert(*again, nullptr));
    // The existing row's id is written back into the series.
    EXPECT_EQ(again->getDatabaseId(), seriesId);
    EXPECT_EQ(again->getModality(), QStringLiteral("US"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES"), 1);

    Series empty;
    // A default Series has no UID and no study, and both insert and update refuse it.
    EXPECT_FALSE(SeriesDAO::insert(empty, nullptr));
    EXPECT_FALSE(SeriesDAO::update(empty));

    // A series whose study does not exist is stored nowhere.
    values.setValue(SeriesInstanceUID, QStringLiteral("2.1.9"));
    // Study id 987654 has no row, so insert fails, the id stays -1 and no status row is added.
    auto* ghost = new Study;
    ghost->setDatabaseId(987654);
    std::unique_ptr<Series> orphan(Series::createFromDicomValues(values, ghost));
    EXPECT_FALSE(SeriesDAO::insert(*orphan, nullptr));
    EXPECT_EQ(orphan->getDatabaseId(), -1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES"), 1);
}

// Study A gets series 3.1.1 and 3.1.2, and study B gets 3.2.1 and 3.2.2. Removing 3.2.2's only
// instance leaves three listable series, which the key, page and aggregate checks below rely on.
TEST_F(SeriesDaoTest, SearchesReturnOwnStudiesAndFilterByKeys)
{
    const int studyA = storeStudy(studyValues("3.1", "PA"));
    const int studyB = storeStudy(studyValues("3.2", "PB"));
    const int a1 = storeSeries(studyA, "3.1.1", "CT", "1");
    const int a2 = storeSeries(studyA, "3.1.2", "MR", "2");
    const int b1 = storeSeries(studyB, "3.2.1", "CT", "1");
    const int b2 = storeSeries(studyB, "3.2.2", "CT", "2");
    storeInstance(a1, "3.1.1.1");
    storeInstance(a2, "3.1.2.1");
    storeInstance(a2, "3.1.2.2");
    storeInstance(b1, "3.2.1.1");
    storeInstance(b2, "3.2.2.1");
    // This removes the only instance of 3.2.2, so every search below must leave that series out.
    ASSERT_TRUE(DicomObjectsDAO::removeObject("3.2.2.1")); // left without instances: never listed

    QVector<Series*> found;
    // No keys at all lists every series that still holds instances: 3 of the 4.
    ASSERT_TRUE(SeriesDAO::find(DicomValuesHolder(), found));
    EXPECT_EQ(found.size(), 3);
    deleteAll(found);

    DicomValuesHolder keys;
    keys.setValue(StudyInstanceUID, QStringLiteral("3.1"));
    ASSERT_TRUE(SeriesDAO::find(keys, found));
    ASSERT_EQ(found.size(), 2);
    // The two series of study A each get their own Study object, both carrying study A's id.
    EXPECT_NE(found[0]->getStudy(), found[1]->getStudy());
    EXPECT_EQ(found[0]->getStudy()->getDatabaseId(), studyA);
    EXPECT_EQ(found[1]->getStudy()->getDatabaseId(), studyA);
    deleteAll(found);

    keys = DicomValuesHolder();
    // StudyRecordID selects study B by its row id, and Modality narrows it to the one CT series
    // with an instance. That series reports 2 frames for its single instance.
    keys.setValue(StudyRecordID, studyB);
    keys.setValue(Modality, QStringLiteral("CT"));
    ASSERT_TRUE(SeriesDAO::find(keys, found));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->getSeriesInstanceUid(), QStringLiteral("3.2.1"));
    EXPECT_EQ(found[0]->getFrameCount(), 2);
    deleteAll(found);

    keys = DicomValuesHolder();
    keys.setValue(StudyID, QStringLiteral("*"));
    keys.setValue(PatientID, QStringLiteral("PA"));
    // StudyID with a wildcard alongside PatientID must build a query the database accepts; the
    // name StudyID must not clash with another column of the joined tables.
    ASSERT_TRUE(SeriesDAO::findByVariousParams(keys, found, false, 10, 0)) << "StudyID is not ambiguous";
    EXPECT_EQ(found.size(), 2);
    deleteAll(found);

    // Pages are disjoint and complete.
    QStringList uids;
    // Offsets 0 and 2 with limit 2 read two pages. Joined, they must give all three series once
    // each, in the order of the series' key.
    for (unsigned offset = 0; offset < 4; offset += 2) {
        ASSERT_TRUE(SeriesDAO::findByVariousParams(DicomValuesHolder(), found, false, 2, offset));
        for (Series* s : found)
            uids.append(s->getSeriesInstanceUid());
        deleteAll(found);
    }
    EXPECT_EQ(uids, (QStringList{"3.1.1", "3.1.2", "3.2.1"})) << "in the order of the series' key";
    // A series without instances takes no place on a page: the first page
    // of one is full while more series match.
    ASSERT_TRUE(SeriesDAO::findByVariousParams(DicomValuesHolder(), found, false, 1, 2));
    // Limit 1 from offset 2 skips 3.1.1 and 3.1.2 and returns 3.2.1. The empty 3.2.2 does not
    // stand in for it.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->getSeriesInstanceUid(), QStringLiteral("3.2.1"));
    deleteAll(found);
    // An instance key chooses the series with a matching instance and
    // counts only those instances.
    keys = DicomValuesHolder();
    // Series 3.1.2 holds two instances, but this key matches only one of them.
    keys.setValue(SOPInstanceUID, QStringLiteral("3.1.2.2"));
    // Both the plain and the full-row search must return the series and count just the matching
    // instance.
    for (const bool full : {false, true}) {
        ASSERT_TRUE(full ? SeriesDAO::findFullEntityByVariousParams(keys, found, false, 1, 0)
                         : SeriesDAO::findByVariousParams(keys, found, false, 1, 0));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0]->getSeriesInstanceUid(), QStringLiteral("3.1.2"));
        EXPECT_EQ(found[0]->getInstanceCount(), 1);
        deleteAll(found);
    }

    keys = DicomValuesHolder();
    keys.setValue(SeriesInstanceUID, QStringLiteral("3.1.2"));
    // The full-row search also fills the series' Study: patient id, study UID and the accession
    // number the fixture stored for study 3.1.
    ASSERT_TRUE(SeriesDAO::findFullEntityByVariousParams(keys, found, false, 10, 0));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->getInstanceCount(), 2);
    EXPECT_EQ(found[0]->getStudy()->getPatientId(), QStringLiteral("PA"));
    EXPECT_EQ(found[0]->getStudy()->getStudyInstanceUid(), QStringLiteral("3.1"));
    EXPECT_EQ(found[0]->getStudy()->getAccessionNumber(), QStringLiteral("ACC-3.1"));
    deleteAll(found);

    // A limit of 0 returns no series, though the call still succeeds.
    ASSERT_TRUE(SeriesDAO::findByVariousParams(DicomValuesHolder(), found, false, 0, 0));
    EXPECT_TRUE(found.isEmpty());
}

// A page of a series search answers each series with the instances that the
// instance keys match: their count and their SOP classes and transfer
// syntaxes, whichever other keys choose the series and wherever the page
// begins.
TEST_F(SeriesDaoTest, SeriesPagesAggregateTheMatchingInstancesOfEachSeries)
{
    // Series 5.1.1 holds two class A instances and one class B. Every other series holds a single
    // instance, so a class key changes both which series match and how many instances each one
    // reports.
    const QString classA = QStringLiteral("1.2.840.10008.5.1.4.1.1.4");
    const QString classB = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");
    const int study = storeStudy(studyValues("5.1", "PQ"));
    const int other = storeStudy(studyValues("5.2", "PR"));
    const int mrTwoClasses = storeSeries(study, "5.1.1", "MR");
    storeInstance(mrTwoClasses, "5.1.1.1", "1", -1, classA);
    storeInstance(mrTwoClasses, "5.1.1.2", "2", -1, classB);
    storeInstance(mrTwoClasses, "5.1.1.3", "3", -1, classA);
    storeInstance(storeSeries(study, "5.1.2", "MR"), "5.1.2.1", "1", -1, classA);
    storeInstance(storeSeries(other, "5.2.1", "CT"), "5.2.1.1", "1", -1, classB);
    storeInstance(storeSeries(other, "5.2.2", "MR"), "5.2.2.1", "1", -1, classB);

    // What one series on a page must report: its UID, how many instances match, and their classes
    // in sorted order.
    struct Answer {
        const char* uid;
        int instances;
        QStringList classes;
    };
    // Each case gives keys, a limit and an offset, and the series expected on that page in key
    // order. The plain and full-row searches are both held to the same answers.
    const struct {
        const char* label;
        QList<QPair<KeysDicom, QString>> keys;
        unsigned int limit;
        unsigned int offset;
        QVector<Answer> answers;
    } cases[] = {
        {"every series", {}, 10, 0,
         {{"5.1.1", 3, {classA, classB}}, {"5.1.2", 1, {classA}}, {"5.2.1", 1, {classB}}, {"5.2.2", 1, {classB}}}},
        {"a page further in", {}, 2, 1, {{"5.1.2", 1, {classA}}, {"5.2.1", 1, {classB}}}},
        {"modality and class", {{Modality, "MR"}, {SOPClassUID, classB}}, 10, 0,
         {{"5.1.1", 1, {classB}}, {"5.2.2", 1, {classB}}}},
        {"modality and class, second page", {{Modality, "MR"}, {SOPClassUID, classB}}, 1, 1, {{"5.2.2", 1, {classB}}}},
        {"patient and class", {{PatientID, "PQ"}, {SOPClassUID, classA}}, 10, 0,
         {{"5.1.1", 2, {classA}}, {"5.1.2", 1, {classA}}}},
        {"an instance", {{Modality, "MR"}, {SOPInstanceUID, "5.1.1.3"}}, 10, 0, {{"5.1.1", 1, {classA}}}},
    };
    for (const auto& c : cases) {
        DicomValuesHolder keys;
        for (const auto& key : c.keys)
            keys.setValue(key.first, key.second);
        // SCOPED_TRACE labels any failure with the case and which search ran.
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (full ? ", full rows" : ""));
            QVector<Series*> found;
            ASSERT_TRUE(full ? SeriesDAO::findFullEntityByVariousParams(keys, found, false, c.limit, c.offset)
                             : SeriesDAO::findByVariousParams(keys, found, false, c.limit, c.offset));
            // The page must hold exactly the expected series, so an extra or a missing one fails
            // before the per-series checks.
            ASSERT_EQ(found.size(), c.answers.size());
            for (int i = 0; i < found.size(); ++i) {
                const Answer& expected = c.answers.at(i);
                EXPECT_EQ(found[i]->getSeriesInstanceUid(), QString::fromLatin1(expected.uid));
                EXPECT_EQ(found[i]->getInstanceCount(), expected.instances) << expected.uid;
                QStringList classes = found[i]->getSopClassUids();
                classes.sort();
                EXPECT_EQ(classes, expected.classes) << expected.uid;
                EXPECT_EQ(found[i]->getTransferSyntaxUids(), QStringList{"1.2.840.10008.1.2.1"}) << expected.uid;
                // Full rows carry the study. Its UID is the first two sections of the series UID,
                // so "5.1.1" belongs to "5.1".
                if (full)
                    EXPECT_EQ(found[i]->getStudy()->getStudyInstanceUid(),
                              QString::fromLatin1(expected.uid).section('.', 0, 1))
                        << expected.uid;
            }
            deleteAll(found);
        }
    }
}

// A series whose instances went while the series stayed (a storage device's
// instances removed, an instance deleted) takes no place on a page, also deep
// in and whichever keys choose the series; once it has an instance again it
// is listed again, and the clean-up of empty series keeps the notes of the
// others only.
TEST_F(SeriesDaoTest, PagesSkipSeriesThatInstanceRemovalsLeftEmpty)
{
    // A second device with id -1 is stored, and insert returns the id it was given, which the
    // instances below are placed on.
    DicomStorageDevice second(-1, QStringLiteral("/data/s2"), true, 10);
    int secondId = 0;
    ASSERT_TRUE(DicomStorageDevicesDAO::insert(second, secondId));
    const int study = storeStudy(studyValues("6.1", "PE"));
    const int other = storeStudy(studyValues("6.2", "PF"));
    // Five series get different fates. kept keeps one instance. onSecond loses both of its own
    // with the second device. refilled loses one and gets another. deleted loses its only one.
    // halved loses one of two. That leaves 6.1.1, 6.1.3 and 6.2.2 with instances.
    const int kept = storeSeries(study, "6.1.1", "CT");
    const int onSecond = storeSeries(study, "6.1.2", "CT");
    const int refilled = storeSeries(study, "6.1.3", "MR");
    const int deleted = storeSeries(other, "6.2.1", "CT");
    const int halved = storeSeries(other, "6.2.2", "CT");
    storeInstance(kept, "6.1.1.1");
    storeInstance(onSecond, "6.1.2.1", "1", secondId);
    storeInstance(onSecond, "6.1.2.2", "2", secondId);
    storeInstance(refilled, "6.1.3.1");
    storeInstance(deleted, "6.2.1.1");
    storeInstance(halved, "6.2.2.1");
    storeInstance(halved, "6.2.2.2", "2", secondId);

    // Removing every object on the second device empties onSecond and halves halved.
    ASSERT_TRUE(DicomObjectsDAO::removeObjectsByStorage(secondId));
    ASSERT_TRUE(DicomObjectsDAO::removeObject("6.1.3.1"));
    ASSERT_TRUE(DicomObjectsDAO::removeObject("6.2.1.1"));
    // refilled was emptied the line above, and it must be listed again once it holds an instance.
    storeInstance(refilled, "6.1.3.2");

    // The expected UIDs per key set are those of non-empty series only. By CT they are kept and
    // halved, and by patient PF only halved, since deleted is empty.
    const struct {
        const char* label;
        QList<QPair<KeysDicom, QString>> keys;
        QStringList uids;
    } cases[] = {
        {"every series", {}, {"6.1.1", "6.1.3", "6.2.2"}},
        {"a series key", {{Modality, "CT"}}, {"6.1.1", "6.2.2"}},
        {"a study key", {{PatientID, "PF"}}, {"6.2.2"}},
        {"an instance key", {{SOPClassUID, "1.2.840.10008.5.1.4.1.1.2"}}, {"6.1.1", "6.1.3", "6.2.2"}},
    };
    // Each page holds the series that follow its offset, as many as its
    // limit asks while more match.
    const auto check = [&] {
        // Each key set is run with limits 1, 2 and 5, with both search forms, at every offset up
        // to the number of listed series.
        for (const auto& c : cases) {
            DicomValuesHolder keys;
            for (const auto& key : c.keys)
                keys.setValue(key.first, key.second);
            for (const int limit : {1, 2, 5}) {
                for (const bool full : {false, true}) {
                    // The last offset equals the number of series, so the page there must be
                    // empty.
                    for (int offset = 0; offset <= c.uids.size(); ++offset) {
                        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(limit) + " from "
                                     + std::to_string(offset) + (full ? ", full rows" : ""));
                        QVector<Series*> found;
                        ASSERT_TRUE(full ? SeriesDAO::findFullEntityByVariousParams(keys, found, false, limit, offset)
                                         : SeriesDAO::findByVariousParams(keys, found, false, limit, offset));
                        QStringList listed;
                        for (const Series* series : found)
                            listed.append(series->getSeriesInstanceUid());
                        deleteAll(found);
                        // mid gives the expected slice and stops at the end. With three UIDs,
                        // limit 2 and offset 2 the page must be exactly 6.2.2.
                        EXPECT_EQ(listed, c.uids.mid(offset, limit));
                    }
                }
            }
        }
    };
    // The first pass runs while the two emptied series are still in the table.
    check();

    // Clean-up drops the series that hold no instances.
    ASSERT_TRUE(StudyDAO::cleanSeriesAndStudies());
    // Five series were stored and onSecond and deleted are gone, leaving 3.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_SERIES"), 3) << "the two series left empty are removed";
    // Notes for the series just removed go with them, so only those for surviving series remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_SERIES_EMPTIED"), 2) << "only the notes of series still there stay";
    // Pages after clean-up must be the same as before it.
    check();
}
