/*
 * Tests the "cut accession number and study ID" setting: with it on, values longer than 16
 * characters are cut to their first 16 by Study::createFromDicomTags, by the setter, and wherever
 * stored studies are read back (StudyDAO::get, the study iterator, and the full-entity finders for
 * instances and series). With it off, the factory keeps them whole, so a study stored while it is
 * off still holds the long values that the readers must cut. SetUp forces the setting off and
 * TearDown turns it off again, because ServicesSettings is a process-wide instance that later
 * tests share.
 */
#include "ArchiveFixture.h"

#include "database/archive/DBIteratorsFactory.h"
#include "database/archive/StudiesIterator.h"
#include "settings/ServicesSettings.h"

// "dicom/cut_accession_and_studyid_to_standard": accession numbers and study
// IDs longer than 16 characters are cut wherever a study record takes them.
class CutRuleTest : public ArchiveTest
{
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        // Settings are loaded first, then the cut is forced off, so each test starts from whole
        // values whatever configuration was stored.
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ServicesSettings::instance()->setCutAccessionAndStudyIdToStandard(false, nullptr));
    }
    void TearDown() override { ServicesSettings::instance()->setCutAccessionAndStudyIdToStandard(false, nullptr); }

    static DicomValuesHolder longValues(const QString& uid)
    {
        DicomValuesHolder values = studyValues(uid);
        // Twenty characters: with the cut on, "ACCESSION-" (10) plus "012345" (6) remain; the
        // 17-character study ID keeps "STUDYID-" plus "01234567".
        values.setValue(AccessionNumber, QStringLiteral("ACCESSION-0123456789")); // 20 characters
        values.setValue(StudyID, QStringLiteral("STUDYID-012345678"));           // 17 characters
        return values;
    }
};

TEST_F(CutRuleTest, FactoryAndSettersCutOnlyWhenTheSettingIsOn)
{
    // With the setting still off, the factory keeps both values at full length.
    std::unique_ptr<Study> whole(Study::createFromDicomTags(longValues("1.1")));
    EXPECT_EQ(whole->getAccessionNumber().size(), 20);
    EXPECT_EQ(whole->getStudyId().size(), 17);

    ASSERT_TRUE(ServicesSettings::instance()->setCutAccessionAndStudyIdToStandard(true, nullptr));
    std::unique_ptr<Study> cut(Study::createFromDicomTags(longValues("1.1")));
    EXPECT_EQ(cut->getAccessionNumber(), QStringLiteral("ACCESSION-012345"));
    EXPECT_EQ(cut->getStudyId(), QStringLiteral("STUDYID-01234567"));
    cut->setAccessionNumber(QStringLiteral("0123456789ABCDEF"));
    // The boundary case: a value of exactly 16 characters goes through the setter unchanged.
    EXPECT_EQ(cut->getAccessionNumber().size(), 16) << "exactly 16 stays whole";
}

TEST_F(CutRuleTest, ReadersCutStoredLongValues)
{
    // Stored whole while the setting is off, read back while it is on.
    const int studyId = storeStudy(longValues("2.1"));
    // A series and an instance are stored too, so the instance and series finders below have a row
    // to return.
    const int seriesId = storeSeries(studyId, "2.1.1");
    storeInstance(seriesId, "2.1.1.1");
    ASSERT_TRUE(ServicesSettings::instance()->setCutAccessionAndStudyIdToStandard(true, nullptr));

    Study* study = nullptr;
    ASSERT_TRUE(StudyDAO::get("2.1", study));
    std::unique_ptr<Study> owned(study);
    ASSERT_TRUE(study);
    EXPECT_EQ(study->getAccessionNumber().size(), 16);
    EXPECT_EQ(study->getStudyId().size(), 16);

    // Empty keys select every study, and only the one stored study exists; first() has to succeed
    // before next() yields a record.
    std::unique_ptr<IDBIterator<Study>> iterator(DBIteratorsFactory::createStudyIterator(DicomValuesHolder()));
    iterator->init();
    ASSERT_TRUE(iterator->first());
    std::unique_ptr<Study> iterated(iterator->next());
    ASSERT_TRUE(iterated);
    EXPECT_EQ(iterated->getAccessionNumber(), QStringLiteral("ACCESSION-012345"));

    QVector<DicomObject*> objects;
    ASSERT_TRUE(DicomObjectsDAO::findFullEntityByVariousParams(DicomValuesHolder(), objects, false, 10, 0));
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0]->getSeries()->getStudy()->getAccessionNumber().size(), 16);
    EXPECT_EQ(objects[0]->getSeries()->getStudy()->getStudyId().size(), 16);
    deleteAll(objects);

    QVector<Series*> series;
    ASSERT_TRUE(SeriesDAO::findFullEntityByVariousParams(DicomValuesHolder(), series, false, 10, 0));
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(series[0]->getStudy()->getAccessionNumber().size(), 16);
    deleteAll(series);
}
