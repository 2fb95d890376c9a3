/*
 * Checks that Qido::searchAnswerJson and Qido::studySearchAnswerJson write, byte for byte, the
 * compact JSON the toolkit writes for the same data sets. byToolkit builds the reference array
 * with DcmDataset::writeJson. expectAsToolkit also parses the answer and compares it with the
 * pretty-printed MetadataWriter output, so both the bytes and the parsed document must agree. The
 * data sets come from a table of awkward values under many VRs, hand-built numbers and sequences,
 * and DcmDatasetParser::fillResponseDataset applied to study, series and instance records.
 * studySearchAnswerJson writes from study records directly and is compared with the toolkit JSON
 * of the data set filled from the same record.
 */
#include "dicomweb/qido/SearchAnswerJson.h"

#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicomweb/MetadataWriter.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>
#include <sstream>

namespace {

// The toolkit's own compact JSON of the same data sets: what the answer
// must be, byte for byte.
QByteArray byToolkit(const QVector<DcmDataset*>& datasets)
{
    // Each data set is wrapped in braces, since writeJson writes only its members, and the objects
    // are joined by commas with no spaces; an empty list gives [].
    DcmJsonFormatCompact format(OFFalse);
    std::ostringstream stream;
    stream << '[';
    for (int i = 0; i < datasets.size(); ++i) {
        stream << (i ? ",{" : "{");
        EXPECT_TRUE(datasets[i]->writeJson(stream, format).good());
        stream << '}';
    }
    stream << ']';
    return QByteArray::fromStdString(stream.str());
}

// The same answer as the pretty printed JSON the searches gave before: the
// same document once parsed.
void expectSameDocumentAsBefore(const QVector<DcmDataset*>& datasets, const QByteArray& answer)
{
    // The older writer's output is the second reference, compared only once parsed.
    QByteArray before;
    MetadataWriter::getMetadataInJSon(datasets, before);
    QJsonParseError error;
    const QJsonDocument expected = QJsonDocument::fromJson(before, &error);
    // Text that is not UTF-8 is passed through as it was; Qt reads neither.
    if (error.error != QJsonParseError::NoError)
        return;
    // Equality of parsed documents ignores whitespace and member order in the text.
    EXPECT_EQ(QJsonDocument::fromJson(answer), expected) << answer.constData();
}

void expectAsToolkit(const QVector<DcmDataset*>& datasets, const std::string& what)
{
    const QByteArray answer = Qido::searchAnswerJson(datasets);
    // The failure text names the attribute and value, so a mismatch in a large table points at its
    // row.
    EXPECT_EQ(answer, byToolkit(datasets)) << what;
    expectSameDocumentAsBefore(datasets, answer);
}

// Values of every kind a search answer may hold.
const char* const kValues[] = {
    "",
    "DOE^JANE",
    "^JANE",
    "DOE^JANE^^",
    "VAN DER BERG^JAN",
    " DOE^JANE ",
    "A^B^C^D^E^F",
    "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0",
    "A=B=C=D",
    "^",
    "=",
    "0",
    "-0",
    "-12",
    "007",
    "+7",
    "123456789",
    "1234567890",
    "2147483648",
    "1.5",
    "1e3",
    "-",
    "12a",
    "CT\\MR",
    "CT\\MR\\PT",
    "A B\\C D",
    "CT\\ MR",
    "\\MR",
    "CT\\",
    "\\",
    "a\\\\b",
    " leading",
    "trailing ",
    "a\"b\\c",
    "\x01\x08\x09\x0a\x0c\x0d\x1f\x7f/",
    "caf\xc3\xa9",
    "\xff\xfe",
    "20240105",
    "2024.01.05",
    "1.2.840.10008.5.1.4.1.1.2",
    "=CTImageStorage",
    "http://pacs:8010/studies/1.2?a=b&c=d",
};

} // namespace

// Each value of the table under an attribute of each VR a search answers,
// and a few it answers only empty or through the toolkit.
TEST(SearchAnswerJson, EveryValueIsWrittenAsTheToolkitWritesIt)
{
    // One attribute per VR, named in the trailing comments; every table value is tried under each,
    // in a fresh data set.
    const DcmTagKey tags[] = {
        DCM_PatientName,              // PN
        DCM_StudyDate,                // DA
        DCM_StudyTime,                // TM
        DCM_AcquisitionDateTime,      // DT
        DCM_AccessionNumber,          // SH
        DCM_PatientID,                // LO
        DCM_ModalitiesInStudy,        // CS
        DCM_StudyInstanceUID,         // UI
        DCM_RetrieveURL,              // UR
        DCM_StationAETitle,           // AE
        DCM_PatientAge,               // AS
        DCM_NumberOfStudyRelatedSeries, // IS
        DCM_SliceThickness,           // DS
        DCM_PatientComments,          // LT
        DCM_DerivationDescription,    // ST
        DCM_TextValue,                // UT
        DCM_StrainAdditionalInformation, // UC
    };
    // Counts the pairs the toolkit accepted and that were compared.
    int compared = 0;
    for (const DcmTagKey& tag : tags) {
        for (const char* value : kValues) {
            // The toolkit refuses a few of these for their VR (a UID with
            // '='): no answer can hold them.
            DcmDataset dataset;
            if (dataset.putAndInsertString(tag, value).bad())
                continue;
            ++compared;
            // The failure text is the tag's name with the value in brackets.
            expectAsToolkit({&dataset}, DcmTag(tag).getTagName() + std::string(" [") + value + "]");
        }
    }
    // 17 tags times 42 values give 714 pairs, so more than 642 (nine tenths) must be accepted;
    // refusals cannot quietly empty the test.
    EXPECT_GT(compared, int(std::size(tags) * std::size(kValues) * 9 / 10));
}

TEST(SearchAnswerJson, NumbersSequencesAndEmptyElements)
{
    DcmDataset dataset;
    const Uint16 sizes[] = {0, 512, 65535};
    // Rows holds three values, 0, 512 and 65535, a multi-valued number at both ends of its 16-bit
    // range.
    dataset.putAndInsertUint16Array(DCM_Rows, sizes, 3);
    dataset.putAndInsertUint16(DCM_Columns, 512);
    // BitsAllocated is present but has no value.
    dataset.insertEmptyElement(DCM_BitsAllocated);
    // Empty elements of the kinds an included attribute no level knows can
    // have, the toolkit leaving some of them out.
    for (const DcmTagKey& tag : {DCM_PixelData, DCM_OverlayData, DCM_ReferencedStudySequence, DCM_SliceThickness,
                                 DCM_PatientWeight, DCM_SamplesPerPixel, DcmTagKey(0x0009, 0x1001)})
        dataset.insertEmptyElement(DcmTag(tag), OFTrue);
    DcmItem* item = nullptr;
    // Position -2 makes the toolkit append a new item on each call. The three calls give three
    // items: the first with an empty and a quoted string, the second empty, and the third holding
    // a nested sequence with one UID.
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2).good());
    item->putAndInsertString(DCM_ScheduledProcedureStepID, "");
    item->putAndInsertString(DCM_RequestedProcedureID, "RP \"1\"");
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2).good());
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2).good());
    DcmItem* nested = nullptr;
    ASSERT_TRUE(item->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, nested, -2).good());
    nested->putAndInsertString(DCM_SeriesInstanceUID, "1.2.3");
    expectAsToolkit({&dataset}, "numbers and sequences");

    // No data sets give the two bytes [] with no whitespace.
    EXPECT_EQ(Qido::searchAnswerJson({}), QByteArray("[]"));
    DcmDataset empty;
    // The same empty data set on both sides of the full one checks comma placement around empty
    // objects.
    expectAsToolkit({&empty, &dataset, &empty}, "empty data sets around a full one");
}

// The answers of the three levels as the searches fill them, with awkward
// text and included attributes, several to one array.
namespace {

// A study with awkward text in most of its attributes.
std::unique_ptr<Study> awkwardStudy()
{
    auto study = std::make_unique<Study>();
    // A backslash in the ID (the DICOM value separator), a non-ASCII name of two groups, quotes
    // with a tab and a newline in the description, two modalities and a fractional time.
    study->setPatientId(QStringLiteral("PID \\1"));
    study->setPatientName(QString::fromUtf8("M\xc3\xbcller^J\xc3\xbcrgen=\xe5\xb1\xb1\xe7\x94\xb0"));
    study->setPatientSex(QStringLiteral("F"));
    study->setStudyInstanceUid(QStringLiteral("1.2.3"));
    study->setStudyDate(QStringLiteral("20240105"));
    study->setStudyTime(QStringLiteral("101500.123"));
    study->setStudyDescription(QStringLiteral("Head \"with\" tabs\tand\nlines"));
    study->setModalities(QStringLiteral("CT\\MR"));
    study->setPhysicianName(QStringLiteral("Dr^Who"));
    study->setStudyId(QStringLiteral("S1"));
    study->setSeriesCount(2);
    study->setInstanceCount(40);
    return study;
}

} // namespace

TEST(SearchAnswerJson, SearchAnswersOfEveryLevel)
{
    const std::unique_ptr<Study> study = awkwardStudy();
    // plain sets only a UID and a name, so most of its attributes are empty.
    auto plain = std::make_unique<Study>();
    plain->setStudyInstanceUid(QStringLiteral("1.2.4"));
    plain->setPatientName(QStringLiteral("DOE^JANE"));

    // The instance owns its series, and the series its study.
    auto* seriesRecord = new Series;
    // The series gets its own study from awkwardStudy, separate from the study above.
    seriesRecord->setStudy(awkwardStudy().release());
    const Series& series = *seriesRecord;
    seriesRecord->setSeriesInstanceUid(QStringLiteral("1.2.3.4"));
    seriesRecord->setSeriesNumber(QStringLiteral("003"));
    seriesRecord->setModality(QStringLiteral("CT"));
    seriesRecord->setSeriesDescription(QStringLiteral("Axial \\ 1 mm"));
    seriesRecord->setRequestedProcedureId(QStringLiteral("RP-1"));
    seriesRecord->setInstanceCount(20);
    DicomObject object;
    object.setSeries(seriesRecord);
    object.setSopInstanceUid(QStringLiteral("1.2.3.4.5"));
    object.setSopClassUid(QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    object.setInstanceNumber(QStringLiteral("12"));
    object.setRows(512);
    object.setColumns(512);
    object.setNumberOfFrames(3);

    // Included attributes of several kinds: text, pixel data, a number, a sequence, a date and a
    // binary-valued tag.
    const QVector<DcmTag> included{DcmTag(DCM_StudyDescription), DcmTag(DCM_InstitutionName),
                                   DcmTag(DCM_ScheduledProcedureStepID), DcmTag(DCM_PixelData),
                                   DcmTag(DCM_SliceThickness), DcmTag(DCM_ReferencedStudySequence),
                                   DcmTag(DCM_ContentDate), DcmTag(DCM_BitsAllocated)};
    std::vector<std::unique_ptr<DcmDataset>> owned;
    QVector<DcmDataset*> datasets;
    // Takes ownership of each filled data set so it is freed at the end, and queues it for the
    // single answer.
    const auto keep = [&](DcmDataset* dataset) {
        ASSERT_NE(dataset, nullptr);
        owned.emplace_back(dataset);
        datasets.append(dataset);
    };
    // Two passes, without and then with the included tags. Each fills the awkward study, the plain
    // study, the series and the instance, giving eight data sets in one array.
    for (const QVector<DcmTag>& tags : {QVector<DcmTag>(), included}) {
        DcmDataset* dataset = nullptr;
        // fillResponseDataset creates the data set and returns it through the pointer. The same
        // variable serves each call because keep has already taken the previous one.
        DcmDatasetParser::fillResponseDataset(&dataset, *study, QStringLiteral("http://pacs:8010"), tags);
        keep(dataset);
        DcmDatasetParser::fillResponseDataset(&dataset, *plain, QStringLiteral("http://pacs:8010"), tags);
        keep(dataset);
        DcmDatasetParser::fillResponseDataset(&dataset, series, QStringLiteral("http://pacs:8010"), tags);
        keep(dataset);
        DcmDatasetParser::fillResponseDataset(&dataset, object, QStringLiteral("http://pacs:8010"), tags);
        keep(dataset);
    }
    expectAsToolkit(datasets, "study, series and instance answers");
}

// A study answer written from the records is the answer of the study's data
// set, for plain studies and for every kind of value that needs the data set.
TEST(SearchAnswerJson, StudiesFromRecordsAsFromTheirDataSets)
{
    // A study with every attribute an answer writes filled with ordinary values; each case then
    // changes one thing.
    const auto plainStudy = [](const QString& uid) {
        auto study = std::make_unique<Study>();
        study->setStudyInstanceUid(uid);
        study->setPatientName(QStringLiteral("DOE^JANE"));
        study->setPatientId(QStringLiteral("PID0001"));
        study->setPatientSex(QStringLiteral("F"));
        study->setPatientBirthDate(QStringLiteral("19700101"));
        study->setStudyDate(QStringLiteral("20210105"));
        study->setStudyTime(QStringLiteral("101500"));
        study->setAccessionNumber(QStringLiteral("ACC 1"));
        study->setModalities(QStringLiteral("CT\\MR"));
        study->setPhysicianName(QStringLiteral("WHO^DR"));
        study->setStudyId(QStringLiteral("S1"));
        study->setSeriesCount(4);
        study->setInstanceCount(100);
        return study;
    };
    using Change = void (*)(Study&);
    const struct
    {
        const char* what;
        Change change;
    } cases[] = {
        {"plain", [](Study&) {}},
        {"all empty", [](Study& s) { s = Study(); }},
        {"one modality", [](Study& s) { s.setModalities(QStringLiteral("CT")); }},
        {"an empty modality", [](Study& s) { s.setModalities(QStringLiteral("CT\\")); }},
        {"padded name", [](Study& s) { s.setPatientName(QStringLiteral("DOE^JANE ")); }},
        {"name with a space", [](Study& s) { s.setPatientName(QStringLiteral("VAN DER BERG^JAN")); }},
        {"name of two groups", [](Study& s) { s.setPatientName(QStringLiteral("Yamada^Tarou=YAMADA")); }},
        {"name ending in an empty part", [](Study& s) { s.setPatientName(QStringLiteral("DOE^")); }},
        {"non-ASCII name", [](Study& s) { s.setPatientName(QString::fromUtf8("M\xc3\xbcller^J")); }},
        {"non-ASCII patient ID", [](Study& s) { s.setPatientId(QString::fromUtf8("\xc3\xa9")); }},
        {"quotes and backslash in an ID",
         [](Study& s) { s.setPatientId(QStringLiteral("P\"1\\2")); }},
        {"tab in a time", [](Study& s) { s.setStudyTime(QStringLiteral("10\t15")); }},
        {"leading space", [](Study& s) { s.setAccessionNumber(QStringLiteral(" ACC")); }},
        {"number-like study ID", [](Study& s) { s.setStudyId(QStringLiteral("007")); }},
        {"no UID, so no URL", [](Study& s) { s.setStudyInstanceUid(QString()); }},
        {"awkward", [](Study& s) { s = *awkwardStudy(); }},
    };
    const QString baseUrl = QStringLiteral("http://pacs:8010/dicom-web");
    std::vector<std::unique_ptr<Study>> owned;
    QVector<Study*> all;
    for (const auto& c : cases) {
        // UIDs 1.2.0, 1.2.1 and so on come from owned.size() before the push and keep the studies
        // apart, unless the change replaces the UID.
        owned.push_back(plainStudy(QStringLiteral("1.2.%1").arg(owned.size())));
        c.change(*owned.back());
        all.append(owned.back().get());
    }
    std::vector<std::unique_ptr<DcmDataset>> datasetsOwned;
    QVector<DcmDataset*> datasets;
    for (Study* study : all) {
        DcmDataset* dataset = nullptr;
        // The reference is the data set the searches fill from the same record, with no included
        // tags.
        DcmDatasetParser::fillResponseDataset(&dataset, *study, baseUrl, {});
        datasetsOwned.emplace_back(dataset);
        datasets.append(dataset);
    }
    // Compared one study at a time as std::string, so a mismatch prints readable text, then all
    // studies in one array, then the empty list.
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(Qido::studySearchAnswerJson({all[i]}, baseUrl).toStdString(), byToolkit({datasets[i]}).toStdString())
            << cases[i].what;
    EXPECT_EQ(Qido::studySearchAnswerJson(all, baseUrl), byToolkit(datasets));
    EXPECT_EQ(Qido::studySearchAnswerJson({}, baseUrl), QByteArray("[]"));

    // Every value of the table in each text attribute of an answer.
    using Setter = void (Study::*)(const QString&);
    // Eleven setters times 42 values give 462 answers. Each starts from a plain study with one
    // attribute replaced, so each value is tried in every text attribute on its own.
    const Setter setters[] = {&Study::setStudyDate,        &Study::setStudyTime,      &Study::setAccessionNumber,
                              &Study::setModalities,       &Study::setPhysicianName,  &Study::setPatientName,
                              &Study::setPatientId,        &Study::setPatientBirthDate, &Study::setPatientSex,
                              &Study::setStudyInstanceUid, &Study::setStudyId};
    for (const Setter setter : setters) {
        for (const char* value : kValues) {
            const std::unique_ptr<Study> study = plainStudy(QStringLiteral("1.2.3"));
            ((*study).*setter)(QString::fromUtf8(value));
            DcmDataset* filled = nullptr;
            DcmDatasetParser::fillResponseDataset(&filled, *study, baseUrl, {});
            // Wrapping the filled pointer frees the data set at the end of each iteration.
            const std::unique_ptr<DcmDataset> dataset(filled);
            EXPECT_EQ(Qido::studySearchAnswerJson({study.get()}, baseUrl).toStdString(),
                      byToolkit({dataset.get()}).toStdString())
                << value;
        }
    }
}
