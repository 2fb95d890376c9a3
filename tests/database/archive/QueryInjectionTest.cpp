/*
 * Checks that text values coming in a query are matched literally. For every text key and every
 * hostile value, it stores one study/series/instance chain holding that value and one holding a
 * decoy that a wildcard reading of the value would also match. Then the instance finder, and for
 * some keys StudyDAO::find, must return only the literal row, and the row counts must be unchanged
 * at the end. The second test runs the same values through the study count, the study iterator,
 * fuzzy name search and the date key.
 */
#include "ArchiveFixture.h"

#include "database/archive/StudiesIterator.h"
#include "database/archive/DBIteratorsFactory.h"

// Values a peer may send in a query. Each must match only a row that holds
// exactly that text (compared without regard to case), never act as SQL or as
// a LIKE wildcard.
namespace {
// Quotes, a backslash, LIKE wildcards, SQL fragments and "!" are each stored in every text key.
const char* const kHostile[] = {"O'Brien",        "a\\b",       "100%", "a_b", "x' OR '1'='1",
                                "'; DROP TABLE DICOM_STUDIES; --", "!x!", "\"q\"", "%",  "_"};

// A value that a wildcard reading of the hostile text would also match.
QString decoyOf(const QString& hostile)
{
    // Worked through: "100%" becomes "100ZZ", "a_b" becomes "aQb", "!x!" becomes "xxx", and "%"
    // becomes "ZZ". A value with nothing to replace, such as "O'Brien", just gets an "X", so the
    // decoy always differs from the hostile text.
    QString decoy = hostile;
    decoy.replace('%', QStringLiteral("ZZ")).replace('_', 'Q').replace('!', 'x').replace('\\', QStringLiteral("\\\\"));
    return decoy == hostile ? decoy + QStringLiteral("X") : decoy;
}

const KeysDicom kTextKeys[] = {PatientID,         PatientName,          StudyInstanceUID,  StudyDescription,
                               AccessionNumber,   StudyID,              InstitutionName,   Modality,
                               SeriesInstanceUID, SeriesDescription,    ScheduledProcedureStepID, BodyPartExamined,
                               SOPInstanceUID,    SOPClassUID,          TransferSyntaxUID};
} // namespace

class QueryInjectionTest : public ArchiveTest
{
protected:
    // One study, series and instance whose field `key` holds `value`; every
    // other value is plain and unique.
    void storeChain(KeysDicom key, const QString& value, const QString& tag)
    {
        // Every other value is built from the tag, so tag "K.H.1" gives study "9.K.H.1", series
        // "9.K.H.1.1" and instance "9.K.H.1.1.1".
        DicomValuesHolder values;
        values.setValue(StudyInstanceUID, QStringLiteral("9.") + tag);
        values.setValue(PatientID, QStringLiteral("P") + tag);
        values.setValue(SeriesInstanceUID, QStringLiteral("9.") + tag + QStringLiteral(".1"));
        values.setValue(Modality, QStringLiteral("OT"));
        values.setValue(SOPInstanceUID, QStringLiteral("9.") + tag + QStringLiteral(".1.1"));
        // The keyed value is set last, so for UID and Patient ID keys it replaces the generated
        // value set above.
        values.setValue(key, value);
        std::unique_ptr<Study> study(Study::createFromDicomTags(values));
        ASSERT_TRUE(StudyDAO::insert(*study, nullptr));
        // The study unique_ptr is released here and the study is handed to the series, which in
        // turn is passed to the instance.
        Series* series = Series::createFromDicomValues(values, study.release());
        ASSERT_TRUE(SeriesDAO::insert(*series, nullptr));
        std::unique_ptr<DicomObject> object(DicomObject::createFromDicomValues(values, series));
        object->setStorageDevice(new DicomStorageDevice(m_deviceId, QString()));
        ASSERT_TRUE(DicomObjectsDAO::insert(*object, nullptr));
    }
};

TEST_F(QueryInjectionTest, EveryTextKeyMatchesOutsideValuesLiterally)
{
    const int hostileCount = static_cast<int>(sizeof(kHostile) / sizeof(kHostile[0]));
    for (KeysDicom key : kTextKeys) {
        for (int h = 0; h < hostileCount; ++h) {
            const QString tag = QStringLiteral("%1.%2").arg(int(key)).arg(h);
            storeChain(key, QString::fromUtf8(kHostile[h]), tag + QStringLiteral(".1"));
            storeChain(key, decoyOf(QString::fromUtf8(kHostile[h])), tag + QStringLiteral(".2"));
        }
    }
    const int stored = count("SELECT COUNT(*) FROM DICOM_OBJECTS");
    // Fifteen keys times ten values times two chains gives 300 instances.
    ASSERT_EQ(stored, static_cast<int>(sizeof(kTextKeys) / sizeof(kTextKeys[0])) * hostileCount * 2);

    for (KeysDicom key : kTextKeys) {
        for (int h = 0; h < hostileCount; ++h) {
            const QString hostile = QString::fromUtf8(kHostile[h]);
            const QString expectedUid = QStringLiteral("9.%1.%2.1.1.1").arg(int(key)).arg(h);
            DicomValuesHolder keys;
            keys.setValue(key, hostile);
            QVector<DicomObject*> found;
            ASSERT_TRUE(DicomObjectsDAO::findByVariousParams(keys, found, false, 100, 0))
                << "key " << int(key) << " value " << kHostile[h];
            QStringList uids;
            for (DicomObject* object : found)
                uids.append(object->getSopInstanceUid());
            deleteAll(found);
            // A UID key's value is itself the UID of the matching row.
            if (key == SOPInstanceUID)
                EXPECT_EQ(uids, QStringList{hostile}) << kHostile[h];
            else if (key != StudyInstanceUID && key != SeriesInstanceUID)
                EXPECT_EQ(uids, QStringList{expectedUid}) << "key " << int(key) << " value " << kHostile[h];
            else
                EXPECT_EQ(uids.size(), 1) << "key " << int(key) << " value " << kHostile[h];

            // Keys whose enum value is at most InstitutionName are also searched through
            // StudyDAO::find, which must report exactly one study in total.
            if (key <= InstitutionName) {
                QVector<Study*> studies;
                int total = 0;
                ASSERT_TRUE(StudyDAO::find(keys, studies, &total, 100, 0, QString(), true));
                EXPECT_EQ(total, 1) << "key " << int(key) << " value " << kHostile[h];
                deleteAll(studies);
            }
        }
    }
    // The row counts are unchanged and the studies table still has rows, so no value changed or
    // dropped anything.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_OBJECTS"), stored);
    EXPECT_GT(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 0);
}

TEST_F(QueryInjectionTest, StudyLevelPathsTreatValuesAsData)
{
    // One study's Patient ID is the quote-OR text itself, so only that exact value may count one
    // study; every other value counts zero.
    storeChain(PatientID, QStringLiteral("x' OR '1'='1"), QStringLiteral("a"));
    storeChain(PatientID, QStringLiteral("plain"), QStringLiteral("b"));
    for (const char* hostile : kHostile) {
        DicomValuesHolder keys;
        keys.setValue(PatientID, QString::fromUtf8(hostile));
        int studies = -1;
        ASSERT_TRUE(StudyDAO::getCountOfStudies(keys, studies));
        EXPECT_EQ(studies, QByteArray(hostile) == "x' OR '1'='1" ? 1 : 0) << hostile;

        std::unique_ptr<IDBIterator<Study>> iterator(DBIteratorsFactory::createStudyIterator(keys));
        iterator->init();
        ASSERT_TRUE(iterator->isReady());
        iterator->first();
        int rows = 0;
        // The iterator must yield exactly as many studies as getCountOfStudies reported for the
        // same keys.
        while (!iterator->isAtEnd()) {
            std::unique_ptr<Study>(iterator->next());
            ++rows;
        }
        EXPECT_EQ(rows, studies) << hostile;

        // Fuzzy name matching binds the value too.
        DicomValuesHolder fuzzy;
        fuzzy.setValue(PatientName, QString::fromUtf8(hostile));
        QVector<Study*> found;
        // Only success is asserted here, since fuzzy name matching may find rows.
        ASSERT_TRUE(StudyDAO::findByVariousParams(fuzzy, found, true, 10, 0)) << hostile;
        deleteAll(found);
    }

    // Date keys: a value that is no date finds nothing (or is refused by the
    // database) and changes nothing.
    for (const char* hostile : kHostile) {
        DicomValuesHolder keys;
        keys.setValue(StudyDate, QString::fromUtf8(hostile));
        QVector<DicomObject*> found;
        // The return value is not checked, because the database may refuse such a date; only an
        // empty result is required.
        DicomObjectsDAO::findByVariousParams(keys, found, false, 10, 0);
        EXPECT_TRUE(found.isEmpty()) << hostile;
        deleteAll(found);
    }
    // Both studies stored by this test are still there after all the searches.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DICOM_STUDIES"), 2);
}
