#include "ArchiveFixture.h"

#include "database/sql/SharedCount.h"
#include "database/sql/SqlDialect.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class StudyDaoTest : public ArchiveTest
{
protected:
    // Stores `threads` times `studiesEach` new studies at once, as that many
    // associations would, each study with a CT and an MR series in one
    // transaction (UIDs "<prefix>.<thread>.<n>"); returns the stores
    // committed.
    static int storeNewStudiesAtOnce(const QString& prefix, int threads, int studiesEach);
};

namespace {
// The UIDs a web search answers, in answer order.
QStringList webSearchUids(const DicomValuesHolder& keys, unsigned limit, unsigned offset)
{
    QVector<Study*> found;
    EXPECT_TRUE(StudyDAO::findByVariousParams(keys, found, false, limit, offset));
    QStringList uids;
    for (const Study* study : found)
        uids.append(study->getStudyInstanceUid());
    qDeleteAll(found);
    return uids;
}
} // namespace

TEST_F(StudyDaoTest, InsertGetUpdateAndRemove)
{
    const int studyId = storeStudy(studyValues("1.1"));
    ASSERT_GT(studyId, 0);
    const int seriesId = storeSeries(studyId, "1.1.1", "MR");
    storeSeries(studyId, "1.1.2", "CT");
    storeInstance(seriesId, "1.1.1.1");
    storeInstance(seriesId, "1.1.1.2");

    Study* study = nullptr;
    ASSERT_TRUE(StudyDAO::get("1.1", study));
    ASSERT_NE(study, nullptr);
    std::unique_ptr<Study> owned(study);
    EXPECT_EQ(study->getDatabaseId(), studyId);
    EXPECT_EQ(study->getPatientId(), QStringLiteral("P1"));
    EXPECT_EQ(study->getPatientName(), QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(study->getStudyDate(), QStringLiteral("20240131"));
    EXPECT_EQ(study->getStudyTime(), QStringLiteral("101500"));
    EXPECT_EQ(study->getAccessionNumber(), QStringLiteral("ACC-1.1"));
    EXPECT_EQ(study->getSeriesCount(), 2);
    EXPECT_EQ(study->getInstanceCount(), 2);
    QStringList modalities = study->getModalities().split('\\');
    modalities.sort();
    EXPECT_EQ(modalities, (QStringList{"CT", "MR"}));
    if (SqlDialect::isMysql()) {
        EXPECT_EQ(study->getModalities(), QStringLiteral("CT\\MR"));
    }

    study->setPatientName(QStringLiteral("ROE^JANE"));
    study->setStudyId(QStringLiteral("S9"));
    ASSERT_TRUE(StudyDAO::update(*study));
    Study* again = nullptr;
    ASSERT_TRUE(StudyDAO::get("1.1", again));
    std::unique_ptr<Study> ownedAgain(again);
    EXPECT_EQ(again->getPatientName(), QStringLiteral("ROE^JANE"));
    EXPECT_EQ(again->getStudyId(), QStringLiteral("S9"));

    int id = 0;
    ASSERT_TRUE(StudyDAO::getId("1.1", id));
    EXPECT_EQ(id, studyId);
    ASSERT_TRUE(StudyDAO::getStudyIdForSeries("1.1.2", id));
    EXPECT_EQ(id, studyId);
    ASSERT_TRUE(StudyDAO::getStudyIdForSeries("no.such", id));
    EXPECT_EQ(id, 0);

    ASSERT_TRUE(StudyDAO::remove(QStringLiteral("1.1")));
    ASSERT_TRUE(StudyDAO::getId("1.1", id));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_SERIES"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_OBJECTS"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES"), 0);
    EXPECT_TRUE(StudyDAO::remove(QStringLiteral("1.1"))) << "removing nothing is a success";
}

// The store path's look-up must find exactly the study get() finds, with the
// same columns, only without the counts.
TEST_F(StudyDaoTest, GetWithoutCountsFindsWhatGetFinds)
{
    const int studyId = storeStudy(studyValues("5.1"));
    Study* study = nullptr;
    ASSERT_TRUE(StudyDAO::getWithoutCounts("no.such", study));
    EXPECT_EQ(study, nullptr);
    ASSERT_TRUE(StudyDAO::getWithoutCounts("5.1", study));
    EXPECT_EQ(study, nullptr) << "a study without series is not found, as by get";

    const int seriesId = storeSeries(studyId, "5.1.1", "MR");
    storeInstance(seriesId, "5.1.1.1");
    storeInstance(seriesId, "5.1.1.2");
    Study* full = nullptr;
    ASSERT_TRUE(StudyDAO::get("5.1", full));
    ASSERT_TRUE(StudyDAO::getWithoutCounts("5.1", study));
    ASSERT_NE(full, nullptr);
    ASSERT_NE(study, nullptr);
    std::unique_ptr<Study> ownedFull(full);
    std::unique_ptr<Study> owned(study);
    EXPECT_EQ(study->getDatabaseId(), studyId);
    EXPECT_EQ(study->getStudyInstanceUid(), QStringLiteral("5.1"));
    for (const auto& field : {&Study::getPatientId, &Study::getPatientName, &Study::getPatientSex,
                              &Study::getPatientBirthDate, &Study::getAccessionNumber, &Study::getStudyDate,
                              &Study::getStudyTime, &Study::getStudyDescription, &Study::getPhysicianName,
                              &Study::getStudyId, &Study::getInstitutionName})
        EXPECT_EQ((study->*field)(), (full->*field)());
    EXPECT_EQ(study->getPatientKey(), full->getPatientKey());
    EXPECT_EQ(study->getPath(), full->getPath()) << "stored files go to the same folder";
    EXPECT_EQ(full->getInstanceCount(), 2);
    EXPECT_EQ(study->getInstanceCount(), 0) << "no counts over the instances";
}

TEST_F(StudyDaoTest, StudyWithoutSeriesIsNotListedButFoundByIdAndCleaned)
{
    storeStudyWithoutSeries(studyValues("2.1"));
    const int withSeries = storeStudy(studyValues("2.2"));
    const int emptySeries = storeSeries(withSeries, "2.2.1");
    const int fullSeries = storeSeries(withSeries, "2.2.2");
    storeInstance(fullSeries, "2.2.2.1");
    const int lonely = storeStudy(studyValues("2.3"));
    storeSeries(lonely, "2.3.1");

    Study* study = nullptr;
    ASSERT_TRUE(StudyDAO::get("2.1", study));
    EXPECT_EQ(study, nullptr);
    int id = 0;
    ASSERT_TRUE(StudyDAO::getId("2.1", id));
    EXPECT_GT(id, 0);
    int total = 0;
    QVector<Study*> studies;
    ASSERT_TRUE(StudyDAO::find(DicomValuesHolder(), studies, &total, 10, 0, QString(), true));
    EXPECT_EQ(studies.size(), 2);
    EXPECT_EQ(total, 2);
    deleteAll(studies);
    int all = 0;
    ASSERT_TRUE(StudyDAO::getCountOfStudies(DicomValuesHolder(), all));
    EXPECT_EQ(all, 3);

    ASSERT_TRUE(StudyDAO::cleanSeriesAndStudies());
    ASSERT_TRUE(StudyDAO::getId("2.1", id));
    EXPECT_EQ(id, -1);
    ASSERT_TRUE(StudyDAO::getId("2.3", id));
    EXPECT_EQ(id, -1) << "a study whose only series had no instance goes in the same call";
    ASSERT_TRUE(SeriesDAO::getId("2.2.1", id));
    EXPECT_NE(id, emptySeries - 1000000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_SERIES"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 1);
}

TEST_F(StudyDaoTest, DuplicateInsertFallsBackToTheStoredRow)
{
    const int first = storeStudy(studyValues("3.1"));
    std::unique_ptr<Study> duplicate(Study::createFromDicomTags(studyValues("3.1", "OTHER")));
    ASSERT_TRUE(StudyDAO::insert(*duplicate, nullptr));
    EXPECT_EQ(duplicate->getDatabaseId(), first);

    Study empty;
    EXPECT_FALSE(StudyDAO::insert(empty, nullptr));
    EXPECT_EQ(empty.getDatabaseId(), -1);
    EXPECT_FALSE(StudyDAO::update(empty));
}

// The store pipeline inserts study, series and instance on one connection in
// one transaction. A study or series that is already stored must not spoil
// that transaction (PostgreSQL aborts it after a failed statement).
TEST_F(StudyDaoTest, DuplicatesInsideTheCallersTransactionKeepItUsable)
{
    const int storedStudy = storeStudy(studyValues("4.1"));
    const int storedSeries = storeSeries(storedStudy, "4.1.1", "MR");

    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->isOpen());
    ASSERT_TRUE(connection->startTransaction());

    std::unique_ptr<Study> study(Study::createFromDicomTags(studyValues("4.1")));
    ASSERT_TRUE(StudyDAO::insert(*study, connection));
    EXPECT_EQ(study->getDatabaseId(), storedStudy);

    DicomValuesHolder seriesValues;
    seriesValues.setValue(SeriesInstanceUID, QStringLiteral("4.1.1"));
    seriesValues.setValue(Modality, QStringLiteral("CT"));
    Series* series = Series::createFromDicomValues(seriesValues, study.release());
    ASSERT_TRUE(SeriesDAO::insert(*series, connection));
    EXPECT_EQ(series->getDatabaseId(), storedSeries);
    EXPECT_EQ(series->getModality(), QStringLiteral("MR")) << "a found series keeps its stored modality";

    DicomValuesHolder instanceValues;
    instanceValues.setValue(SOPInstanceUID, QStringLiteral("4.1.1.1"));
    std::unique_ptr<DicomObject> object(DicomObject::createFromDicomValues(instanceValues, series));
    object->setStorageDevice(new DicomStorageDevice(m_deviceId, QString()));
    ASSERT_TRUE(DicomObjectsDAO::insert(*object, connection));

    std::unique_ptr<Study> newStudy(Study::createFromDicomTags(studyValues("4.2")));
    ASSERT_TRUE(StudyDAO::insert(*newStudy, connection));
    EXPECT_GT(newStudy->getDatabaseId(), 0);
    ASSERT_TRUE(connection->commitTransaction());

    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_OBJECTS"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_SERIES"), 1);
}

TEST_F(StudyDaoTest, RolledBackTransactionLeavesNothing)
{
    {
        auto connection = QSharedPointer<SqlConnection>::create();
        ASSERT_TRUE(connection->startTransaction());
        std::unique_ptr<Study> study(Study::createFromDicomTags(studyValues("5.1")));
        ASSERT_TRUE(StudyDAO::insert(*study, connection));
        DicomValuesHolder values;
        values.setValue(SeriesInstanceUID, QStringLiteral("5.1.1"));
        std::unique_ptr<Series> series(Series::createFromDicomValues(values, study.release()));
        ASSERT_TRUE(SeriesDAO::insert(*series, connection));
        // The handle goes away without a commit.
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_SERIES"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SERIES_STATUSES"), 0);
}

TEST_F(StudyDaoTest, FindPagesSortsAndCounts)
{
    const char* names[] = {"ALPHA^A", "BRAVO^B", "CHARLIE^C", "DELTA^D", "ECHO^E"};
    for (int i = 0; i < 5; ++i) {
        const QString uid = QStringLiteral("6.%1").arg(i);
        const int studyId = storeStudy(studyValues(uid, QStringLiteral("PID%1").arg(i), names[i],
                                                   QStringLiteral("2024010%1").arg(i + 1)));
        const int seriesId = storeSeries(studyId, uid + ".1", i % 2 ? "MR" : "CT");
        storeInstance(seriesId, uid + ".1.1");
    }

    QVector<Study*> seen;
    int total = -1;
    for (int offset = 0; offset < 5; offset += 2) {
        QVector<Study*> page;
        ASSERT_TRUE(StudyDAO::find(DicomValuesHolder(), page, &total, 2, offset, "patientName", false));
        EXPECT_EQ(total, 5);
        seen += page;
    }
    ASSERT_EQ(seen.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(seen[i]->getPatientName(), QString::fromLatin1(names[4 - i]));
    deleteAll(seen);

    DicomValuesHolder keys;
    keys.setValue(StudyDate, QStringLiteral("20240102-20240104"));
    QVector<Study*> page;
    ASSERT_TRUE(StudyDAO::find(keys, page, nullptr, 10, 0, "date", true));
    ASSERT_EQ(page.size(), 3);
    EXPECT_EQ(page[0]->getStudyDate(), QStringLiteral("20240102"));
    EXPECT_EQ(page[2]->getStudyDate(), QStringLiteral("20240104"));
    deleteAll(page);

    keys = DicomValuesHolder();
    keys.setValue(PatientName, QStringLiteral("*ha*"));
    ASSERT_TRUE(StudyDAO::findByVariousParams(keys, page, false, 10, 0));
    EXPECT_EQ(page.size(), 2) << "ALPHA and CHARLIE, case-insensitively";
    deleteAll(page);

    ASSERT_TRUE(StudyDAO::findByVariousParams(DicomValuesHolder(), page, false, 0, 0));
    EXPECT_TRUE(page.isEmpty());

    keys = DicomValuesHolder();
    keys.setValue(ModalitiesInStudy, QStringLiteral("MR"));
    int studies = 0;
    ASSERT_TRUE(StudyDAO::getCountOfStudies(keys, studies));
    EXPECT_EQ(studies, 2);
    keys.setValue(StudyID, QStringLiteral("*"));
    keys.setValue(PatientID, QStringLiteral("PID1"));
    ASSERT_TRUE(StudyDAO::getCountOfStudies(keys, studies)) << "StudyID with the series join is not ambiguous";
    EXPECT_EQ(studies, 1);
}

TEST_F(StudyDaoTest, FuzzyNameMatchingUsesSoundex)
{
    const int studyId = storeStudy(studyValues("7.1", "P", "Robert"));
    storeInstance(storeSeries(studyId, "7.1.1"), "7.1.1.1");
    DicomValuesHolder keys;
    keys.setValue(PatientName, QStringLiteral("Rupert"));
    QVector<Study*> found;
    ASSERT_TRUE(StudyDAO::findByVariousParams(keys, found, true, 10, 0));
    EXPECT_EQ(found.size(), 1);
    deleteAll(found);
    ASSERT_TRUE(StudyDAO::findByVariousParams(keys, found, false, 10, 0));
    EXPECT_EQ(found.size(), 0);
}

// The web search's study page: date ranges with open ends, one day, studies
// without a (valid) date, a study without series, paging in row order, and
// each study's counts and modalities counted over all its series.
TEST_F(StudyDaoTest, WebSearchMatchesDatesAndPagesStudiesWithSeries)
{
    const struct {
        const char* uid;
        const char* date;
        int series; // each with instances 1, 2, ... of its own
    } stored[] = {
        {"9.1", "20240101", 2}, {"9.2", "20240215", 1}, {"9.3", "20240331", 1}, {"9.4", "20240401", 1},
        {"9.5", "", 1},         {"9.6", "20240231", 1}, {"9.7", "20240215", 0}, {"9.8", "2024", 1},
    };
    for (const auto& s : stored) {
        const QString uid = QString::fromLatin1(s.uid);
        const int studyId = storeStudy(studyValues(uid, QStringLiteral("P1"), QStringLiteral("DOE^JOHN"),
                                                   QString::fromLatin1(s.date)));
        for (int n = 1; n <= s.series; ++n) {
            const QString seriesUid = uid + QStringLiteral(".%1").arg(n);
            const int seriesId = storeSeries(studyId, seriesUid, n % 2 ? "MR" : "CT");
            for (int i = 1; i <= n + 1; ++i)
                storeInstance(seriesId, seriesUid + QStringLiteral(".%1").arg(i));
        }
    }

    const auto search = [](const DicomValuesHolder& keys, unsigned limit = 100, unsigned offset = 0) {
        return webSearchUids(keys, limit, offset).join(QLatin1Char(' '));
    };
    const struct {
        const char* range;
        const char* expected;
    } ranges[] = {
        {"20240101-20240331", "9.1 9.2 9.3"},
        {"20240215-", "9.2 9.3 9.4"},
        {"-20240215", "9.1 9.2"},
        {"20240331", "9.3"},
        {"20240331-20240331", "9.3"},
        {"20240102-20240214", ""},
        {"20230101-20231231", ""},
    };
    for (const auto& r : ranges) {
        DicomValuesHolder keys;
        keys.setValue(StudyDate, QString::fromLatin1(r.range));
        EXPECT_EQ(search(keys), QString::fromLatin1(r.expected)) << r.range;
    }

    EXPECT_EQ(search(DicomValuesHolder()), QStringLiteral("9.1 9.2 9.3 9.4 9.5 9.6 9.8"));
    EXPECT_EQ(search(DicomValuesHolder(), 3, 2), QStringLiteral("9.3 9.4 9.5"));
    EXPECT_EQ(search(DicomValuesHolder(), 3, 6), QStringLiteral("9.8"));
    EXPECT_EQ(search(DicomValuesHolder(), 3, 7), QString());
    DicomValuesHolder dateAndName;
    dateAndName.setValue(StudyDate, QStringLiteral("20240215-"));
    dateAndName.setValue(PatientName, QStringLiteral("doe*"));
    EXPECT_EQ(search(dateAndName, 1, 1), QStringLiteral("9.3"));
    // A page of a search with a condition passes over the study without
    // series (9.7) and is filled from the studies after it.
    DicomValuesHolder name;
    name.setValue(PatientName, QStringLiteral("doe*"));
    EXPECT_EQ(search(name, 2, 5), QStringLiteral("9.6 9.8"));
    EXPECT_EQ(search(name, 2, 6), QStringLiteral("9.8"));
    DicomValuesHolder modality;
    modality.setValue(ModalitiesInStudy, QStringLiteral("CT"));
    EXPECT_EQ(search(modality), QStringLiteral("9.1"));

    QVector<Study*> first;
    ASSERT_TRUE(StudyDAO::findByVariousParams(DicomValuesHolder(), first, false, 1, 0));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0]->getSeriesCount(), 2);
    EXPECT_EQ(first[0]->getInstanceCount(), 5);
    QStringList modalities = first[0]->getModalities().split('\\');
    modalities.sort();
    EXPECT_EQ(modalities, (QStringList{"CT", "MR"}));
    EXPECT_EQ(first[0]->getStudyDate(), QStringLiteral("20240101"));
    EXPECT_EQ(first[0]->getAccessionNumber(), QStringLiteral("ACC-9.1"));
    deleteAll(first);
}

// Arrival order is not date order in a real archive: a date range is
// answered in date order (then arrival), any other condition in arrival
// order, and the pages of either put together give every match once.
TEST_F(StudyDaoTest, WebSearchPagesFollowDateOrderForDatesAndArrivalOrderOtherwise)
{
    const struct {
        const char* uid;
        const char* name;
        const char* date;
        bool series;
    } stored[] = {
        {"8.1", "DOE^A", "20240310", true}, {"8.2", "ROE^B", "20240301", true}, {"8.3", "DOE^C", "20240305", false},
        {"8.4", "DOE^D", "20240301", true}, {"8.5", "DOE^E", "20240320", true}, {"8.6", "ROE^F", "20240305", true},
        {"8.7", "DOE^G", "20240228", true}, {"8.8", "DOE^H", "20240305", true},
    };
    for (const auto& s : stored) {
        const QString uid = QString::fromLatin1(s.uid);
        const int studyId = storeStudy(studyValues(uid, QStringLiteral("P1"), QString::fromLatin1(s.name),
                                                   QString::fromLatin1(s.date)));
        if (s.series)
            storeInstance(storeSeries(studyId, uid + QStringLiteral(".1")), uid + QStringLiteral(".1.1"));
    }
    const struct {
        const char* name;
        const char* date;
        const char* expected;
    } cases[] = {
        {"", "20240301-20240331", "8.2 8.4 8.6 8.8 8.1 8.5"},
        {"", "20240301-", "8.2 8.4 8.6 8.8 8.1 8.5"},
        {"", "-20240305", "8.7 8.2 8.4 8.6 8.8"},
        {"", "20240305", "8.6 8.8"},
        {"doe*", "", "8.1 8.4 8.5 8.7 8.8"},
        {"doe*", "20240301-20240331", "8.4 8.8 8.1 8.5"},
        {"", "", "8.1 8.2 8.4 8.5 8.6 8.7 8.8"},
    };
    for (const auto& c : cases) {
        DicomValuesHolder keys;
        if (*c.name)
            keys.setValue(PatientName, QString::fromLatin1(c.name));
        if (*c.date)
            keys.setValue(StudyDate, QString::fromLatin1(c.date));
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.date));
        EXPECT_EQ(webSearchUids(keys, 100, 0).join(' '), QLatin1String(c.expected)) << qPrintable(label);
        for (unsigned size : {1u, 2u, 3u}) {
            QStringList paged;
            for (unsigned offset = 0; offset < 10; offset += size)
                paged += webSearchUids(keys, size, offset);
            EXPECT_EQ(paged.join(' '), QLatin1String(c.expected)) << qPrintable(label) << " in pages of " << size;
        }
    }
}

// The web search by the modalities of the series: the studies with a
// matching series in arrival order, each counting and showing its matching
// series (and all its instances), paged in any size as one page.
TEST_F(StudyDaoTest, WebSearchByModalitiesPagesTheMatchingStudiesInArrivalOrder)
{
    const struct {
        const char* uid;
        const char* name;
        QStringList modalities; // one series each, one instance each
    } stored[] = {
        {"9.1", "DOE^A", {"MR", "CT", "MR"}}, {"9.2", "ROE^B", {"CT"}}, {"9.3", "DOE^C", {}},
        {"9.4", "DOE^D", {"US"}},             {"9.5", "ROE^E", {"MR"}}, {"9.6", "DOE^F", {"CT", "US"}},
        {"9.7", "DOE^G", {"MR", "MR"}},
    };
    for (const auto& s : stored) {
        const QString uid = QString::fromLatin1(s.uid);
        const int studyId = storeStudy(studyValues(uid, QStringLiteral("P1"), QString::fromLatin1(s.name)));
        int n = 0;
        for (const QString& modality : s.modalities) {
            const QString seriesUid = uid + QStringLiteral(".%1").arg(++n);
            storeInstance(storeSeries(studyId, seriesUid, modality), seriesUid + QStringLiteral(".1"));
        }
    }
    const struct {
        const char* modalities;
        const char* name;
        const char* expected; // uid:matching series:shown modalities
    } cases[] = {
        {"MR", "", "9.1:2:MR 9.5:1:MR 9.7:2:MR"},
        {"CT\\MR", "", "9.1:3:CT\\MR 9.2:1:CT 9.5:1:MR 9.6:1:CT 9.7:2:MR"},
        {"MR\\US", "doe*", "9.1:2:MR 9.4:1:US 9.6:1:US 9.7:2:MR"},
        {"PT", "", ""},
    };
    for (const auto& c : cases) {
        DicomValuesHolder keys;
        keys.setValue(ModalitiesInStudy, QString::fromLatin1(c.modalities));
        if (*c.name)
            keys.setValue(PatientName, QString::fromLatin1(c.name));
        const auto search = [&](unsigned limit, unsigned offset) {
            QVector<Study*> found;
            EXPECT_TRUE(StudyDAO::findByVariousParams(keys, found, false, limit, offset));
            QStringList rows;
            for (const Study* study : found) {
                rows.append(QStringLiteral("%1:%2:%3")
                                .arg(study->getStudyInstanceUid())
                                .arg(study->getSeriesCount())
                                .arg(study->getModalities()));
                const auto it = std::find_if(std::begin(stored), std::end(stored), [&](const auto& s) {
                    return study->getStudyInstanceUid() == QLatin1String(s.uid);
                });
                EXPECT_EQ(study->getInstanceCount(), it->modalities.size()) << qPrintable(rows.last());
            }
            deleteAll(found);
            return rows;
        };
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(c.modalities), QLatin1String(c.name));
        EXPECT_EQ(search(100, 0).join(' '), QLatin1String(c.expected)) << qPrintable(label);
        for (unsigned size : {1u, 2u, 3u}) {
            QStringList paged;
            for (unsigned offset = 0; offset < 8; offset += size)
                paged += search(size, offset);
            EXPECT_EQ(paged.join(' '), QLatin1String(c.expected)) << qPrintable(label) << " in pages of " << size;
        }
    }
}

// The administration list's total without a filter counts the studies with
// series only, and its pages, in row ID order and in a column's, pass over
// the studies without series, whatever left them so: a series removed, a
// series moved to another study. A study with a series again is listed
// again; the clean-up removes the others and the notes of studies gone.
TEST_F(StudyDaoTest, ListTotalAndPagesLeaveOutStudiesWithoutSeries)
{
    QMap<QString, int> studyIds;
    QMap<QString, int> seriesIds;
    for (int i = 1; i <= 9; ++i) {
        const QString uid = QStringLiteral("7.%1").arg(i);
        studyIds[uid] = storeStudy(studyValues(uid, QStringLiteral("P1"), QStringLiteral("DOE^%1").arg(10 - i)));
        seriesIds[uid] = storeSeries(studyIds[uid], uid + QStringLiteral(".1"));
        storeInstance(seriesIds[uid], uid + QStringLiteral(".1.1"));
    }
    // A study of two series is still listed and counted once, also when
    // one of them is removed.
    ASSERT_TRUE(SeriesDAO::remove(storeSeries(studyIds["7.1"], QStringLiteral("7.1.2"))));
    storeSeries(studyIds["7.4"], QStringLiteral("7.4.2"));
    ASSERT_TRUE(SeriesDAO::remove(seriesIds["7.3"]));
    {
        SqlConnection c;
        c->prepare(QStringLiteral("UPDATE DICOM_SERIES SET STUDY_ID = %1 WHERE ID = %2")
                       .arg(studyIds["7.5"])
                       .arg(seriesIds["7.6"]));
        ASSERT_TRUE(c->exec());
    }
    ASSERT_TRUE(SeriesDAO::remove(seriesIds["7.9"]));

    // The UIDs listed in pages of two, in row ID order and by name
    // descending (which is row ID order too), each page with the total.
    const auto listed = [](int expectedTotal) {
        QStringList byId, byName;
        for (int offset = 0; offset < 10; offset += 2) {
            for (const bool sorted : {false, true}) {
                int total = -1;
                QVector<Study*> page;
                EXPECT_TRUE(StudyDAO::find(DicomValuesHolder(), page, &total, 2, offset,
                                           sorted ? QStringLiteral("patientName") : QString(), !sorted));
                EXPECT_EQ(total, expectedTotal) << "offset " << offset << (sorted ? " by name" : "");
                for (const Study* study : page)
                    (sorted ? byName : byId).append(study->getStudyInstanceUid());
                deleteAll(page);
            }
        }
        EXPECT_EQ(byName, byId);
        return byId.join(' ');
    };
    EXPECT_EQ(listed(6), QStringLiteral("7.1 7.2 7.4 7.5 7.7 7.8"));

    storeInstance(storeSeries(studyIds["7.3"], QStringLiteral("7.3.2")), QStringLiteral("7.3.2.1"));
    EXPECT_EQ(listed(7), QStringLiteral("7.1 7.2 7.3 7.4 7.5 7.7 7.8"));

    ASSERT_TRUE(StudyDAO::cleanSeriesAndStudies());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES")), 7);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES_EMPTIED e WHERE NOT EXISTS "
                                   "(SELECT 1 FROM DICOM_STUDIES s WHERE s.ID = e.STUDY_ID)")),
              0)
        << "the notes of studies gone go with them";
    EXPECT_EQ(listed(7), QStringLiteral("7.1 7.2 7.3 7.4 7.5 7.7 7.8"));
}

// The web search's page counts each study's series and instances and lists
// its modalities without the grouping get() uses; both must agree, also for
// series without instances, repeated or missing modalities, and after
// instances and series are removed.
TEST_F(StudyDaoTest, WebSearchCountsAgreeWithTheStudyAfterRemovals)
{
    const struct {
        const char* uid;
        const char* modality;
        int instances;
    } series[] = {
        {"8.1.1", "MR", 3}, {"8.1.2", "MR", 0}, {"8.1.3", "CT", 1}, // study 8.1
        {"8.2.1", "", 2},   {"8.2.2", "US", 1},                     // study 8.2
        {"8.3.1", "OT", 0},                                         // study 8.3
    };
    for (const char* study : {"8.1", "8.2", "8.3"})
        storeStudy(studyValues(QString::fromLatin1(study)));
    for (const auto& s : series) {
        const QString uid = QString::fromLatin1(s.uid);
        int studyId = 0;
        ASSERT_TRUE(StudyDAO::getId(uid.left(3), studyId));
        const int seriesId = storeSeries(studyId, uid, QString::fromLatin1(s.modality));
        for (int i = 1; i <= s.instances; ++i)
            storeInstance(seriesId, uid + QStringLiteral(".%1").arg(i));
    }

    // "uid series/instances modalities" of each study the page answers, and
    // the same from get().
    const auto summary = [](const Study& study) {
        return QStringLiteral("%1 %2/%3 %4")
            .arg(study.getStudyInstanceUid())
            .arg(study.getSeriesCount())
            .arg(study.getInstanceCount())
            .arg(study.getModalities());
    };
    const auto page = [&summary] {
        QVector<Study*> found;
        EXPECT_TRUE(StudyDAO::findByVariousParams(DicomValuesHolder(), found, false, 10, 0));
        QStringList rows;
        for (const Study* study : found) {
            const QString row = summary(*study);
            Study* own = nullptr;
            EXPECT_TRUE(StudyDAO::get(study->getStudyInstanceUid(), own));
            if (own) {
                EXPECT_EQ(row, summary(*own));
                delete own;
            }
            rows.append(row);
        }
        qDeleteAll(found);
        return rows;
    };

    EXPECT_EQ(page(), (QStringList{"8.1 3/4 CT\\MR", "8.2 2/3 \\US", "8.3 1/0 OT"}));

    ASSERT_GT(count("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '8.1.1.2'"), 0);
    SqlConnection c;
    for (const char* sql : {"DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '8.1.1.2'",
                            "DELETE FROM DICOM_SERIES WHERE SERIES_UID = '8.1.3'",
                            "DELETE FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = '8.2.2.1'",
                            "DELETE FROM DICOM_SERIES WHERE SERIES_UID = '8.3.1'"}) {
        c->prepare(QString::fromLatin1(sql));
        ASSERT_TRUE(c->exec()) << sql;
    }
    EXPECT_EQ(page(), (QStringList{"8.1 2/2 MR", "8.2 2/2 \\US"}))
        << "a study whose last series went is no longer listed";
}

// Two stores of one new study at once: the second INSERT waits for the first
// transaction, fails on the unique UID once it commits, and the fallback finds
// the row the first one stored.
TEST_F(StudyDaoTest, ConcurrentStoresOfOneNewStudyMeetOnOneRow)
{
    auto first = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(first->startTransaction());
    std::unique_ptr<Study> a(Study::createFromDicomTags(studyValues("8.1")));
    ASSERT_TRUE(StudyDAO::insert(*a, first));

    std::atomic<bool> secondResult{false};
    std::atomic<int> secondId{0};
    std::atomic<bool> secondCommitted{false};
    std::thread other([&] {
        auto second = QSharedPointer<SqlConnection>::create();
        if (!second->startTransaction())
            return;
        std::unique_ptr<Study> b(Study::createFromDicomTags(studyValues("8.1", "OTHER")));
        secondResult = StudyDAO::insert(*b, second);
        secondId = b->getDatabaseId();
        secondCommitted = second->commitTransaction();
    });
    // Give the second store time to reach its INSERT; the outcome does not
    // depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(first->commitTransaction());
    other.join();

    EXPECT_TRUE(secondResult);
    EXPECT_EQ(secondId.load(), a->getDatabaseId());
    EXPECT_TRUE(secondCommitted);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 1);
}

// The administration list paged through in each order it offers: every
// study with a series appears exactly once, in the order asked, equal sort
// values in the order of the row ID (in the direction asked); a study
// without series is left out, whether or not the archive holds one. Each
// listed study counts all its instances; filtered by modality, its series
// count and modalities are those of the matching series.
TEST_F(StudyDaoTest, ListPagesHoldEveryStudyOnceInTheOrderAsked)
{
    struct Stored {
        QString uid;
        int id;
        QString pid;
        QString name;
        QString date;
        QStringList modalities;
    };
    const char* names[] = {"KILO^K", "ALPHA^A", "MIKE^M", "ALPHA^A", "ECHO^E"};
    const QStringList modalitySets[] = {{"MR"}, {"CT", "MR"}, {"CT"}, {"US"}};
    QVector<Stored> stored;
    for (int i = 1; i <= 13; ++i) {
        const QString uid = QStringLiteral("11.%1").arg(i);
        const QString name = QString::fromLatin1(names[i % 5]);
        const QString date = QStringLiteral("2024010%1").arg(i % 3 + 1);
        const QString pid = QStringLiteral("P%1").arg(i);
        const int studyId = storeStudy(studyValues(uid, pid, name, date));
        const QStringList& modalities = modalitySets[i % 4];
        int n = 0;
        for (const QString& modality : modalities) {
            const QString seriesUid = uid + QStringLiteral(".%1").arg(++n);
            storeInstance(storeSeries(studyId, seriesUid, modality), seriesUid + QStringLiteral(".1"));
        }
        stored.append({uid, studyId, pid, name, date, modalities});
    }

    const struct {
        const char* label;
        const char* sortBy; // empty: in row ID order
        bool ascending;
        const char* modality; // the filter, or empty
        std::function<QString(const Stored&)> key;
    } orders[] = {
        {"name ascending", "patientName", true, "", [](const Stored& s) { return s.name; }},
        {"name descending", "patientName", false, "", [](const Stored& s) { return s.name; }},
        {"date ascending", "date", true, "", [](const Stored& s) { return s.date; }},
        {"modalities descending", "modality", false, "", [](const Stored& s) { return s.modalities.join('\\'); }},
        {"patient ID descending", "pid", false, "", [](const Stored& s) { return s.pid; }},
        {"accession number ascending", "accessionNumber", true, "", [](const Stored& s) { return s.uid; }},
        // Neither is stored: every study ties, in the order of the row ID.
        {"sex ascending", "patientSex", true, "", [](const Stored&) { return QString(); }},
        {"birth date descending", "patientDob", false, "", [](const Stored&) { return QString(); }},
        {"MR in row order", "", true, "MR", [](const Stored&) { return QString(); }},
        {"MR by name descending", "patientName", false, "MR", [](const Stored& s) { return s.name; }},
    };
    for (const bool withLonelyStudy : {false, true}) {
        if (withLonelyStudy)
            storeStudyWithoutSeries(
                studyValues(QStringLiteral("11.99"), QStringLiteral("P99"), QStringLiteral("ALPHA^A")));
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(order.label) + (withLonelyStudy ? ", a study without series stored" : ""));
            QVector<Stored> expected;
            for (const Stored& s : stored)
                if (!*order.modality || s.modalities.contains(QString::fromLatin1(order.modality)))
                    expected.append(s);
            std::sort(expected.begin(), expected.end(), [&](const Stored& a, const Stored& b) {
                const QString ka = order.key(a), kb = order.key(b);
                if (ka != kb)
                    return order.ascending ? ka < kb : ka > kb;
                return order.ascending ? a.id < b.id : a.id > b.id;
            });
            DicomValuesHolder keys;
            if (*order.modality)
                keys.setValue(ModalitiesInStudy, QString::fromLatin1(order.modality));
            QStringList paged;
            for (int offset = 0; offset < expected.size() + 4; offset += 4) {
                QVector<Study*> page;
                int total = -1;
                ASSERT_TRUE(StudyDAO::find(keys, page, &total, 4, offset, QString::fromLatin1(order.sortBy),
                                           order.ascending));
                EXPECT_EQ(total, expected.size()) << "offset " << offset;
                for (const Study* study : page) {
                    paged.append(study->getStudyInstanceUid());
                    const auto it = std::find_if(stored.begin(), stored.end(), [&](const Stored& s) {
                        return s.uid == study->getStudyInstanceUid();
                    });
                    ASSERT_NE(it, stored.end()) << study->getStudyInstanceUid().toStdString();
                    const QStringList shown =
                        *order.modality ? QStringList{QString::fromLatin1(order.modality)} : it->modalities;
                    EXPECT_EQ(study->getSeriesCount(), shown.size()) << it->uid.toStdString();
                    EXPECT_EQ(study->getInstanceCount(), it->modalities.size()) << it->uid.toStdString();
                    EXPECT_EQ(study->getModalities().split('\\'), shown) << it->uid.toStdString();
                }
                deleteAll(page);
            }
            QStringList wanted;
            for (const Stored& s : expected)
                wanted.append(s.uid);
            EXPECT_EQ(paged, wanted);
        }
    }
}

namespace {
// A study's modalities as the study lists aggregate them from its series
// (under the alias ser).
QString modalitiesAggregate()
{
    return SqlDialect::isPostgres() ? QStringLiteral("STRING_AGG(DISTINCT(ser.SERIES_MODALITY), E'\\\\')")
                                    : QStringLiteral("GROUP_CONCAT(DISTINCT ser.SERIES_MODALITY "
                                                     "ORDER BY ser.SERIES_MODALITY ASC SEPARATOR '\\\\')");
}

// The modalities the study lists show for each study, aggregated from its
// series matching `seriesCondition` as the lists do, in the order of that
// aggregate and then the study ID, in the direction asked: "ID:modalities"
// (a study without a modality shows none).
QStringList aggregateOrder(const QString& seriesCondition, bool ascending)
{
    const QString aggregate = modalitiesAggregate();
    const QString direction = ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    SqlConnection c;
    QStringList rows;
    EXPECT_TRUE(c->exec(QStringLiteral("SELECT ser.STUDY_ID, ") + aggregate + QStringLiteral(" FROM DICOM_SERIES ser ")
                        + seriesCondition + QStringLiteral(" GROUP BY ser.STUDY_ID ORDER BY 2") + direction
                        + QStringLiteral(", 1") + direction))
        << c->lastError().text().toStdString();
    while (c->next())
        rows.append(c->value(0).toString() + QLatin1Char(':') + c->value(1).toString());
    return rows;
}

// Each study's kept modalities key and the aggregate of its series now,
// "ID:value" ("-" for NULL), in the order of the study IDs; then the
// studies kept for each key and those counted, "key KEY=studies".
std::pair<QStringList, QStringList> keysAndAggregates()
{
    const QString aggregate = modalitiesAggregate();
    SqlConnection c;
    std::pair<QStringList, QStringList> result;
    EXPECT_TRUE(c->exec(QStringLiteral("SELECT stud.ID, stud.MODALITIES, (SELECT ") + aggregate
                        + QStringLiteral(" FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID) "
                                         "FROM DICOM_STUDIES stud ORDER BY stud.ID")))
        << c->lastError().text().toStdString();
    const auto text = [](const QVariant& value) { return value.isNull() ? QStringLiteral("-") : value.toString(); };
    while (c->next()) {
        const QString id = c->value(0).toString() + QLatin1Char(':');
        result.first.append(id + text(c->value(1)));
        result.second.append(id + text(c->value(2)));
    }
    // The studies kept for each key, and the studies of each key counted
    // (the keys in capitals: MariaDB counts a key whose case changed on its
    // first spelling's row, as it groups them).
    const auto counts = [&](const QString& sql, QStringList& into) {
        EXPECT_TRUE(c->exec(sql)) << c->lastError().text().toStdString();
        while (c->next())
            into.append(QStringLiteral("key ") + c->value(0).toString().toUpper() + QLatin1Char('=')
                        + c->value(1).toString());
    };
    counts(QStringLiteral("SELECT MODALITIES, SUM(STUDIES) FROM DICOM_MODALITIES_KEYS GROUP BY MODALITIES "
                          "HAVING SUM(STUDIES) <> 0 ORDER BY MODALITIES"),
           result.first);
    counts(QStringLiteral("SELECT MODALITIES, COUNT(*) FROM DICOM_STUDIES WHERE MODALITIES IS NOT NULL "
                          "GROUP BY MODALITIES ORDER BY MODALITIES"),
           result.second);
    return result;
}

QString modalitiesKey(int studyId)
{
    SqlConnection c;
    c->prepare(QStringLiteral("SELECT MODALITIES FROM DICOM_STUDIES WHERE ID = :id"));
    c->bindValue(QStringLiteral(":id"), studyId);
    if (!c->exec() || !c->next())
        return QStringLiteral("(no study)");
    return c->value(0).isNull() ? QStringLiteral("-") : c->value(0).toString();
}

bool insertSeries(int studyId, const QString& uid, const QString& modality,
                  const QSharedPointer<SqlConnection>& connection)
{
    DicomValuesHolder values;
    values.setValue(SeriesInstanceUID, uid);
    values.setValue(Modality, modality);
    auto* study = new Study;
    study->setDatabaseId(studyId);
    std::unique_ptr<Series> series(Series::createFromDicomValues(values, study));
    bool inserted = false;
    return SeriesDAO::insert(*series, connection, &inserted) && inserted;
}
} // namespace

int StudyDaoTest::storeNewStudiesAtOnce(const QString& prefix, int threads, int studiesEach)
{
    std::atomic<int> committed{0};
    std::vector<std::thread> stores;
    for (int t = 0; t < threads; ++t) {
        stores.emplace_back([&, t] {
            for (int n = 0; n < studiesEach; ++n) {
                const QString uid = QStringLiteral("%1.%2.%3").arg(prefix).arg(t).arg(n);
                auto connection = QSharedPointer<SqlConnection>::create();
                if (!connection->startTransaction())
                    continue;
                std::unique_ptr<Study> study(Study::createFromDicomTags(studyValues(uid)));
                if (StudyDAO::insert(*study, connection)
                    && insertSeries(study->getDatabaseId(), uid + QStringLiteral(".1"), QStringLiteral("CT"), connection)
                    && insertSeries(study->getDatabaseId(), uid + QStringLiteral(".2"), QStringLiteral("MR"), connection)
                    && connection->commitTransaction())
                    ++committed;
                else
                    connection->rollbackTransaction();
            }
        });
    }
    for (std::thread& store : stores)
        store.join();
    return committed.load();
}

// The modalities key on the study row is what the lists aggregate from the
// study's series, after every kind of change to them: through the store's
// and the removals' data-access calls, and by statements of any other
// path (the triggers keep it, not the callers).
TEST_F(StudyDaoTest, ModalitiesKeyFollowsEveryChangeOfTheStudysSeries)
{
    const int a = storeStudy(studyValues(QStringLiteral("21.1")));
    const int b = storeStudy(studyValues(QStringLiteral("21.2")));
    const int c = storeStudy(studyValues(QStringLiteral("21.3")));
    int kept = 0; // the series with an instance in the end
    const auto sql = [&](const char* text) {
        return [=] {
            SqlConnection connection;
            const QString statement = QString::fromLatin1(text)
                                          .replace(QLatin1String("%1"), QString::number(a))
                                          .replace(QLatin1String("%2"), QString::number(b))
                                          .replace(QLatin1String("%3"), QString::number(c));
            const bool ok = connection->exec(statement);
            EXPECT_TRUE(ok) << statement.toStdString() << ": " << connection->lastError().text().toStdString();
            return ok;
        };
    };
    const struct {
        const char* label;
        std::function<bool()> change;
        const char* keys[3]; // of studies a, b and c; "-" for NULL
    } steps[] = {
        {"series stored",
         [&] {
             storeSeries(a, QStringLiteral("21.1.1"), QStringLiteral("MR"));
             storeSeries(a, QStringLiteral("21.1.2"), QStringLiteral("CT"));
             storeSeries(a, QStringLiteral("21.1.3"), QString());
             kept = storeSeries(b, QStringLiteral("21.2.1"), QStringLiteral("US"));
             return kept > 0;
         },
         {"\\CT\\MR", "US", "-"}},
        {"a series without a modality", sql("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES (%1, '21.1.4')"),
         {"\\CT\\MR", "US", "-"}},
        {"a modality the study has", [&] { return storeSeries(b, QStringLiteral("21.2.2"), QStringLiteral("US")) > 0; },
         {"\\CT\\MR", "US", "-"}},
        {"a series deleted", sql("DELETE FROM DICOM_SERIES WHERE SERIES_UID = '21.1.2'"), {"\\MR", "US", "-"}},
        {"a series moved to another study", sql("UPDATE DICOM_SERIES SET STUDY_ID = %3 WHERE SERIES_UID = '21.1.1'"),
         {"", "US", "MR"}},
        {"a modality changed", sql("UPDATE DICOM_SERIES SET SERIES_MODALITY = 'CR' WHERE SERIES_UID = '21.2.1'"),
         {"", "CR\\US", "MR"}},
        {"other columns changed",
         sql("UPDATE DICOM_SERIES SET SERIES_DESCRIPTION = 'x', SERIES_MODALITY = SERIES_MODALITY, "
             "STUDY_ID = STUDY_ID"),
         {"", "CR\\US", "MR"}},
        {"moved with a new modality",
         sql("UPDATE DICOM_SERIES SET STUDY_ID = %1, SERIES_MODALITY = 'DX' WHERE SERIES_UID = '21.2.2'"),
         {"\\DX", "CR", "MR"}},
        {"removed through the series' data access", [] { return SeriesDAO::remove(QStringLiteral("21.1.3")); },
         {"DX", "CR", "MR"}},
        {"a modality changed in case alone",
         sql("UPDATE DICOM_SERIES SET SERIES_MODALITY = 'mr' WHERE SERIES_UID = '21.1.1'"), {"DX", "CR", "mr"}},
        {"a study's last series removed", sql("DELETE FROM DICOM_SERIES WHERE STUDY_ID = %3"), {"DX", "CR", "-"}},
        {"only a series without a modality left", sql("DELETE FROM DICOM_SERIES WHERE SERIES_UID = '21.2.2'"),
         {"-", "CR", "-"}},
        {"series without instances cleaned up",
         [&] {
             storeSeries(b, QStringLiteral("21.2.3"), QStringLiteral("SR"));
             storeInstance(kept, QStringLiteral("21.2.1.1"));
             return StudyDAO::cleanSeriesAndStudies();
         },
         {"(no study)", "CR", "(no study)"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        ASSERT_TRUE(step.change());
        EXPECT_EQ((QStringList{modalitiesKey(a), modalitiesKey(b), modalitiesKey(c)}),
                  (QStringList{step.keys[0], step.keys[1], step.keys[2]}));
        const auto kept = keysAndAggregates();
        EXPECT_EQ(kept.first, kept.second);
    }
}

// Two transactions add series to one study at once, each after reading the
// archive (on MariaDB that fixes its snapshot): the one that commits second
// makes the key from both its own series and the other's.
TEST_F(StudyDaoTest, ModalitiesKeyCountsSeriesAddedByTwoTransactionsAtOnce)
{
    const int studyId = storeStudy(studyValues(QStringLiteral("22.1")));
    storeSeries(studyId, QStringLiteral("22.1.1"), QStringLiteral("US"));

    const QString read = QStringLiteral("SELECT COUNT(*) FROM DICOM_SERIES");
    auto first = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(first->startTransaction());
    ASSERT_TRUE((*first)->exec(read));
    std::atomic<bool> secondRead{false};
    std::atomic<bool> secondInserted{false};
    std::atomic<bool> secondCommitted{false};
    std::thread other([&] {
        auto second = QSharedPointer<SqlConnection>::create();
        if (!second->startTransaction() || !(*second)->exec(read))
            return;
        secondRead = true;
        secondInserted = insertSeries(studyId, QStringLiteral("22.1.3"), QStringLiteral("MR"), second);
        secondCommitted = second->commitTransaction();
    });
    EXPECT_TRUE(insertSeries(studyId, QStringLiteral("22.1.2"), QStringLiteral("CT"), first));
    for (int i = 0; i < 500 && !secondRead; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Give the second insert time to reach the study; the outcome does not
    // depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(first->commitTransaction());
    other.join();

    EXPECT_TRUE(secondRead);
    EXPECT_TRUE(secondInserted);
    EXPECT_TRUE(secondCommitted);
    EXPECT_EQ(modalitiesKey(studyId), QStringLiteral("CT\\MR\\US"));
    const auto kept = keysAndAggregates();
    EXPECT_EQ(kept.first, kept.second);
}

// Two stores of different studies at once, on an archive of a few series:
// one adds a series to its study while the other's new series is not yet
// committed, then the other adds a second series. Both commit, and both
// keys hold their study's modalities (keeping the key must not lock the
// series of other studies: MariaDB scanned them all on a small table, and
// the second store deadlocked).
TEST_F(StudyDaoTest, SeriesOfTwoStudiesAddedAtOnceKeepBothKeys)
{
    const int a = storeStudy(studyValues(QStringLiteral("25.1")));
    const int b = storeStudy(studyValues(QStringLiteral("25.2")));
    storeSeries(a, QStringLiteral("25.1.1"), QStringLiteral("US"));

    auto second = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(second->startTransaction());
    ASSERT_TRUE(insertSeries(b, QStringLiteral("25.2.1"), QStringLiteral("MR"), second));
    std::atomic<bool> firstInserted{false};
    std::atomic<bool> firstCommitted{false};
    std::thread other([&] {
        auto first = QSharedPointer<SqlConnection>::create();
        if (!first->startTransaction())
            return;
        firstInserted = insertSeries(a, QStringLiteral("25.1.2"), QStringLiteral("CT"), first);
        firstCommitted = firstInserted && first->commitTransaction();
    });
    // Give the first store time to reach its key; the outcome does not
    // depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(insertSeries(b, QStringLiteral("25.2.2"), QStringLiteral("SR"), second));
    EXPECT_TRUE(second->commitTransaction());
    other.join();

    EXPECT_TRUE(firstInserted);
    EXPECT_TRUE(firstCommitted);
    EXPECT_EQ(modalitiesKey(a), QStringLiteral("CT\\US"));
    EXPECT_EQ(modalitiesKey(b), QStringLiteral("MR\\SR"));
    const auto kept = keysAndAggregates();
    EXPECT_EQ(kept.first, kept.second);
}

// New studies stored at once by several associations into an archive of a
// few series, each study with its series in one transaction: every store
// commits (none is chosen as a deadlock's victim), and every key holds its
// study's modalities.
TEST_F(StudyDaoTest, NewStudiesStoredAtOnceAllCommit)
{
    constexpr int threads = 8;
    constexpr int studiesEach = 4;
    const int committed = storeNewStudiesAtOnce(QStringLiteral("26"), threads, studiesEach);
    EXPECT_EQ(committed, threads * studiesEach);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES WHERE MODALITIES LIKE 'CT_MR'"), committed);
    const auto kept = keysAndAggregates();
    EXPECT_EQ(kept.first, kept.second);
}

// The rows that count each key's studies are folded into one a key while
// new studies are stored at once and their keys change (none, then CT,
// then CT and MR): every store commits, and no study is counted twice or
// lost. A read of the keys that finds over a thousand rows beyond one a
// key begins a fold of them, which folds more rows than one transaction of
// MariaDB's takes.
TEST_F(StudyDaoTest, ModalitiesKeysFoldWhileStudiesAreStored)
{
    constexpr int threads = 6;
    constexpr int studiesEach = 8;
    std::atomic<bool> storing{true};
    std::atomic<int> folded{0};
    std::thread folds([&] {
        while (storing) {
            if (StudyDAO::foldModalitiesKeys())
                ++folded;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int committed = storeNewStudiesAtOnce(QStringLiteral("27"), threads, studiesEach);
    storing = false;
    folds.join();
    EXPECT_EQ(committed, threads * studiesEach);
    EXPECT_GT(folded.load(), 0);
    ASSERT_TRUE(StudyDAO::foldModalitiesKeys());
    const char* keyRows = "SELECT COUNT(*) FROM DICOM_MODALITIES_KEYS";
    const char* distinctKeys = "SELECT COUNT(DISTINCT MODALITIES) FROM DICOM_STUDIES";
    EXPECT_EQ(count(keyRows), count(distinctKeys));
    auto kept = keysAndAggregates();
    EXPECT_EQ(kept.first, kept.second);

    // Rows piled up, of a key no study has, then a search that counts
    // through the keys.
    QStringList piled;
    for (int i = 0; i < 6500; ++i)
        piled.append(QStringLiteral("('XX', 1), ('XX', -1)"));
    {
        SqlConnection c;
        ASSERT_TRUE(c->exec(QStringLiteral("INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES) VALUES ")
                            + piled.join(QStringLiteral(", "))))
            << c->lastError().text().toStdString();
    }
    EXPECT_GT(count(keyRows), 13000);
    DicomValuesHolder keys;
    keys.setValue(ModalitiesInStudy, QStringLiteral("MR"));
    QVector<Study*> page;
    int total = -1;
    ASSERT_TRUE(StudyDAO::find(keys, page, &total, 10, 0, QString(), true));
    deleteAll(page);
    EXPECT_EQ(total, committed);
    SharedCount::awaitBegunCounts();
    EXPECT_EQ(count(keyRows), count(distinctKeys));
    kept = keysAndAggregates();
    EXPECT_EQ(kept.first, kept.second);
}

// Stores alone keep the rows that count each key's studies few, in an
// archive whose keys nobody reads: every study here adds three (a study
// with no series, then CT, then CT and MR), and without folds they would
// pile up for good.
TEST_F(StudyDaoTest, ModalitiesKeysRowsStayFewWithoutReads)
{
    constexpr int threads = 4;
    constexpr int studiesEach = 125;
    const int committed = storeNewStudiesAtOnce(QStringLiteral("28"), threads, studiesEach);
    ASSERT_EQ(committed, threads * studiesEach);
    SharedCount::awaitBegunCounts();
    // 1,500 rows added; folds begin after every thousand noted (about 600
    // rows).
    EXPECT_LT(count("SELECT COUNT(*) FROM DICOM_MODALITIES_KEYS"), 1000);
    const auto kept = keysAndAggregates();
    EXPECT_EQ(kept.first, kept.second);
}

// The administration list in the order of the modalities pages through the
// studies in the order of the modalities it shows, as the database orders
// their aggregate (equal ones by the study ID in the direction asked),
// without a condition, with one on the study rows and with the modality
// filter (which shows the matching series' modalities alone).
TEST_F(StudyDaoTest, ListInTheOrderOfTheModalitiesFollowsTheirAggregate)
{
    // Ties, a prefix of another list, an empty and a missing modality, a
    // modality in lower case (equal to its upper case on MariaDB), and codes
    // that begin with another code (ordered by the collation's weight of the
    // separator against letters).
    const QStringList modalitySets[] = {{"MR"},       {"CT", "MR"}, {"CT"},       {"MR"},         {"US", "CT"},
                                        {""},         {},           {"CT", "MR"}, {"CT"},         {"", "OT"},
                                        {"MR", "SR"}, {"mr"},       {"RT", "SR"}, {"RTDOSE", "CT"}, {"RT", "RTDOSE"},
                                        {"RT"},       {"SR", "US"}, {"mr", "CT"}};
    QStringList lateIds;
    int n = 0;
    for (const QStringList& modalities : modalitySets) {
        ++n;
        const QString uid = QStringLiteral("23.%1").arg(n);
        const QString date = n % 2 ? QStringLiteral("20240101") : QStringLiteral("20240202");
        const int studyId = storeStudy(studyValues(uid, QStringLiteral("P%1").arg(n), QStringLiteral("DOE^J"), date));
        if (n % 2 == 0)
            lateIds.append(QString::number(studyId));
        int s = 0;
        for (const QString& modality : modalities)
            storeSeries(studyId, uid + QStringLiteral(".%1").arg(++s), modality);
        if (modalities.isEmpty()) {
            SqlConnection c;
            ASSERT_TRUE(c->exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES (%1, '%2.1')")
                                    .arg(studyId)
                                    .arg(uid)));
        }
    }

    const struct {
        const char* label;
        const char* modality; // the filter, or empty
        const char* date; // the condition on the study rows, or empty
        const char* seriesMatch; // the series whose modalities are shown
    } cases[] = {
        {"all studies", "", "", ""},
        {"by date", "", "20240202", ""},
        {"with CT", "CT", "", "WHERE ser.SERIES_MODALITY IN ('CT')"},
        {"with CT or MR", "CT\\MR", "", "WHERE ser.SERIES_MODALITY IN ('CT', 'MR')"},
        {"with MR by date", "MR", "20240202", "WHERE ser.SERIES_MODALITY IN ('MR')"},
        {"with CT or MR by date", "CT\\MR", "20240202", "WHERE ser.SERIES_MODALITY IN ('CT', 'MR')"},
        {"with CT, RT or RTDOSE", "RT\\RTDOSE\\CT", "", "WHERE ser.SERIES_MODALITY IN ('CT', 'RT', 'RTDOSE')"},
        {"with SR or MR", "SR\\MR", "", "WHERE ser.SERIES_MODALITY IN ('SR', 'MR')"},
    };
    for (const bool withLonelyStudy : {false, true}) {
        if (withLonelyStudy)
            storeStudyWithoutSeries(studyValues(QStringLiteral("23.99"))); // never listed
        for (const auto& c : cases) {
            for (const bool ascending : {true, false}) {
                SCOPED_TRACE(std::string(c.label) + (ascending ? ", ascending" : ", descending")
                             + (withLonelyStudy ? ", a study without series stored" : ""));
                QStringList expected;
                for (const QString& row : aggregateOrder(QString::fromLatin1(c.seriesMatch), ascending))
                    if (!*c.date || lateIds.contains(row.section(QLatin1Char(':'), 0, 0)))
                        expected.append(row);
                DicomValuesHolder keys;
                if (*c.modality)
                    keys.setValue(ModalitiesInStudy, QString::fromLatin1(c.modality));
                if (*c.date)
                    keys.setValue(StudyDate, QString::fromLatin1(c.date));
                QStringList paged;
                for (int offset = 0; offset < expected.size() + 3; offset += 3) {
                    QVector<Study*> page;
                    int total = -1;
                    ASSERT_TRUE(StudyDAO::find(keys, page, &total, 3, offset, QStringLiteral("modality"), ascending));
                    EXPECT_EQ(total, expected.size()) << "offset " << offset;
                    for (const Study* study : page) {
                        paged.append(QString::number(study->getDatabaseId()) + QLatin1Char(':')
                                     + study->getModalities());
                        if (!*c.modality) {
                            const QString key = modalitiesKey(study->getDatabaseId());
                            EXPECT_EQ(study->getModalities(), key == QStringLiteral("-") ? QString() : key);
                        }
                    }
                    deleteAll(page);
                }
                EXPECT_EQ(paged, expected);
            }
        }
    }
}

// A study's modalities key holds 512 characters and is kept cut beyond
// them: the list filtered by several modalities, in the order of those it
// shows, tells apart two studies whose keys were cut alike and whose
// matching series sort after the cut, each with the modalities it shows,
// in its place.
TEST_F(StudyDaoTest, ListByModalitiesTellsApartStudiesWhoseKeysWereCutAlike)
{
    const int plain = storeStudy(studyValues(QStringLiteral("24.1")));
    storeSeries(plain, QStringLiteral("24.1.1"), QStringLiteral("MR"));
    // 110 codes of four characters and their separators before the asked
    // ones: the key ends within them.
    const auto crowdedStudy = [this](const QString& uid, const QString& modality) {
        const int id = storeStudy(studyValues(uid));
        for (int i = 0; i < 110; ++i)
            storeSeries(id, uid + QStringLiteral(".%1").arg(i), QStringLiteral("A%1").arg(i, 3, 10, QLatin1Char('0')));
        storeSeries(id, uid + QStringLiteral(".999"), modality);
        return id;
    };
    const int crowdedCt = crowdedStudy(QStringLiteral("24.2"), QStringLiteral("CT"));
    const int other = storeStudy(studyValues(QStringLiteral("24.3")));
    storeSeries(other, QStringLiteral("24.3.1"), QStringLiteral("CT"));
    storeSeries(other, QStringLiteral("24.3.2"), QStringLiteral("MR"));
    const int crowdedMr = crowdedStudy(QStringLiteral("24.4"), QStringLiteral("MR"));
    ASSERT_EQ(modalitiesKey(crowdedCt), modalitiesKey(crowdedMr)) << "the keys are not cut alike";

    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        DicomValuesHolder keys;
        keys.setValue(ModalitiesInStudy, QStringLiteral("CT\\MR"));
        QStringList listed;
        int total = -1;
        for (int offset = 0; offset < 6; offset += 2) {
            QVector<Study*> page;
            ASSERT_TRUE(StudyDAO::find(keys, page, &total, 2, offset, QStringLiteral("modality"), ascending));
            for (const Study* study : page)
                listed.append(QString::number(study->getDatabaseId()) + QLatin1Char(':') + study->getModalities());
            deleteAll(page);
        }
        QStringList expected{QStringLiteral("%1:CT").arg(crowdedCt), QStringLiteral("%1:CT\\MR").arg(other),
                             QStringLiteral("%1:MR").arg(plain), QStringLiteral("%1:MR").arg(crowdedMr)};
        if (!ascending)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(total, 4);
    }

    // Unfiltered, each shows all its modalities, beyond the cut too.
    QVector<Study*> page;
    ASSERT_TRUE(StudyDAO::find(DicomValuesHolder(), page, nullptr, 10, 0, QString(), true));
    QStringList shown;
    for (const Study* study : page)
        shown.append(study->getModalities().section(QLatin1Char('\\'), -1) + QLatin1Char('/')
                     + QString::number(study->getModalities().split(QLatin1Char('\\')).size()));
    deleteAll(page);
    EXPECT_EQ(shown, (QStringList{"MR/1", "CT/111", "MR/2", "MR/111"}));
}
