/*
 * Checks how DcmDatasetParser reads DICOMweb query parameters and how it builds retrieve and
 * bulk-data links. Parameters for study, series, instance and worklist levels go into a
 * DicomValuesHolder keyed by search fields. Unknown names and paging or include options are
 * dropped there. DcmTagsFactory supplies the fixed tag list used for includefield=all. The
 * bulk-data link reads its host from the ServerState singleton, so that test changes shared state.
 */
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/DcmTagsFactory.h"
#include "settings/ServerState.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <QDate>

namespace {
using Params = QList<QPair<QString, QString> >;
}

// Names match by keyword in any case or by eight hex digits. Values split by | are joined with a
// backslash. limit, offset and includefield are not stored, and StudyDescription is not a study
// key. The two StudyDate entries leave one value, so five remain: name, ID, date, modalities and
// UID.
TEST(WebAttributes, StudyParametersByKeywordOrTagIgnoringCase)
{
    const DicomValuesHolder v = DcmDatasetParser::translateIeStudyAttributes(
        Params{{"PatientName", "A*"}, {"patientid", "X"}, {"00080020", "20240101-"}, {"ModalitiesInStudy", "CT|MR"},
               {"limit", "10"}, {"offset", "5"}, {"includefield", "all"}, {"StudyDate", ""},
               {"0020000D", "1.2.3"}, {"StudyDescription", "ignored"}});
    EXPECT_EQ(v.getParameter(PatientName).toString(), QStringLiteral("A*"));
    EXPECT_EQ(v.getParameter(PatientID).toString(), QStringLiteral("X"));
    EXPECT_EQ(v.getParameter(ModalitiesInStudy).toString(), QStringLiteral("CT\\MR"));
    EXPECT_TRUE(v.exists(StudyDate));
    EXPECT_EQ(v.getParameter(StudyDate).toString(), QStringLiteral("")) << "a later parameter replaces";
    EXPECT_EQ(v.getParameter(StudyInstanceUID).toString(), QStringLiteral("1.2.3"));
    EXPECT_FALSE(v.exists(StudyDescription));
    EXPECT_EQ(v.values().size(), 5);

    // The test is a prefix test.
    EXPECT_TRUE(DcmDatasetParser::translateIeStudyAttributes(Params{{"StudyDateXYZ", "1"}}).exists(StudyDate));
}

// Sequence keys are given as Sequence.Attribute or as tag.tag; only the attribute after the single
// dot is stored.
TEST(WebAttributes, SeriesAndInstanceParameters)
{
    const DicomValuesHolder s = DcmDatasetParser::translateIeSeriesAttributes(
        Params{{"Modality", "CT"}, {"RequestAttributesSequence.ScheduledProcedureStepID", "A1"},
               {"00400275.00401001", "R1"}, {"SeriesNumber", "4"}});
    EXPECT_EQ(s.getParameter(Modality).toString(), QStringLiteral("CT"));
    EXPECT_EQ(s.getParameter(ScheduledProcedureStepID).toString(), QStringLiteral("A1"));
    EXPECT_EQ(s.getParameter(RequestedProcedureID).toString(), QStringLiteral("R1"));
    EXPECT_EQ(s.getParameter(SeriesNumber).toString(), QStringLiteral("4"));

    // A bare sequence name, or a path with a middle part, stores nothing.
    for (const char* name : {"RequestAttributesSequence", "RequestAttributesSequence.x.ScheduledProcedureStepID"})
        EXPECT_TRUE(DcmDatasetParser::translateIeSeriesAttributes(Params{{name, "A1"}}).isEmpty()) << name;

    // Rows is not an instance search key, so three of the four parameters are kept.
    const DicomValuesHolder i = DcmDatasetParser::translateIeImageAttributes(
        Params{{"SOPClassUID", "1.2"}, {"00080018", "1.2.3"}, {"InstanceNumber", "7"}, {"Rows", "5"}});
    EXPECT_EQ(i.getParameter(SOPClassUID).toString(), QStringLiteral("1.2"));
    EXPECT_EQ(i.getParameter(SOPInstanceUID).toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(i.getParameter(InstanceNumber).toString(), QStringLiteral("7"));
    EXPECT_EQ(i.values().size(), 3);
}

// At worklist level the patient name tag maps to WorklistPatientName, not PatientName. Date-time
// parameters are split into date and time fields: 20240106101500 gives 6 January 2024 and
// 10:15:00. The eight-digit cancellation value gives a date, while the finish time is stored but
// invalid.
TEST(WebAttributes, WorklistParametersUseTheLastNamePart)
{
    const DicomValuesHolder v = DcmDatasetParser::translateIeWorklistAttributes(
        Params{{"00100010", "X"},
               {"ScheduledHumanPerformersSequence.HumanPerformerName", "P^Q"},
               {"ScheduledProcedureStepSequence.ScheduledProcedureStepStartDate", "20240105"},
               {"ProcedureStepState", "SCHEDULED"},
               {"00404010", "20240106101500"},
               {"ProcedureStepCancellationDateTime", "20240107"}});
    EXPECT_EQ(v.getParameter(WorklistPatientName).toString(), QStringLiteral("X"));
    EXPECT_FALSE(v.exists(PatientName));
    EXPECT_EQ(v.getParameter(HumanPerformerName).toString(), QStringLiteral("P^Q"));
    EXPECT_EQ(v.getParameter(UpsStartDate).toString(), QStringLiteral("20240105"));
    EXPECT_EQ(v.getParameter(ProcedureStepState).toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(v.getParameter(UpsModificationDate).toDate(), QDate(2024, 1, 6));
    EXPECT_EQ(v.getParameter(UpsModificationTime).toTime(), QTime(10, 15, 0));
    EXPECT_EQ(v.getParameter(UpsFinishDate).toDate(), QDate(2024, 1, 7));
    EXPECT_TRUE(v.exists(UpsFinishTime));
    EXPECT_FALSE(v.getParameter(UpsFinishTime).toTime().isValid());

    // The keyword of the start date-time is taken by the start date row.
    const DicomValuesHolder k =
        DcmDatasetParser::translateIeWorklistAttributes(Params{{"ScheduledProcedureStepStartDateTime", "20240105"}});
    // The value stays a plain string and is not parsed into a date, and no time part is stored.
    EXPECT_EQ(k.getParameter(UpsStartDate).type(), QVariant::String);
    EXPECT_FALSE(k.exists(UpsStartTime));
    const DicomValuesHolder t =
        DcmDatasetParser::translateIeWorklistAttributes(Params{{"00404005", "20240105083000"}});
    EXPECT_EQ(t.getParameter(UpsStartDate).toDate(), QDate(2024, 1, 5));
    EXPECT_EQ(t.getParameter(UpsStartTime).toTime(), QTime(8, 30, 0));
}

// An empty study UID gives an empty URL. Without a series, the study URL is returned even when an
// instance is given. A trailing slash on the base is kept, which doubles it. The bulk part is
// added only below an instance.
TEST(WebAttributes, RetrieveUrls)
{
    struct Case
    {
        const char *study, *base, *series, *instance, *bulk, *expected;
    };
    const Case cases[] = {
        {"", "http://h/wado", "1.2", "", "", ""},
        {"1", "http://h/wado", "", "1.2.3", "", "http://h/wado/studies/1"},
        {"1", "http://h/wado/", "", "", "", "http://h/wado//studies/1"},
        {"1", "b", "2", "", "x", "b/studies/1/series/2"},
        {"1", "b", "2", "3", "", "b/studies/1/series/2/instances/3"},
        {"1", "b", "2", "3", "7fe00010", "b/studies/1/series/2/instances/3/bulkdata/7fe00010"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DcmDatasetParser::buildRetrieveUrl(c.study, c.base, c.series, c.instance, c.bulk),
                  QString(c.expected));
}

// The includefield list for a study has 32 tags in a fixed order, and StudyDescription is left
// out. Index 28 takes its VR from the DCMTK dictionary rather than a default.
TEST(WebAttributes, IncludeFieldListForAll)
{
    const QVector<DcmTag> tags = DcmTagsFactory::getIncludefieldsTagsForStudy();
    ASSERT_EQ(tags.size(), 32);
    EXPECT_EQ(DcmTagKey(tags.first()), DCM_StudyDate);
    EXPECT_EQ(DcmTagKey(tags[5]), DCM_RetrieveURL);
    EXPECT_EQ(DcmTagKey(tags[14]), DCM_SOPClassesInStudy);
    EXPECT_EQ(DcmTagKey(tags[22]), DCM_ScheduledProcedureStepID);
    EXPECT_EQ(DcmTagKey(tags.last()), DCM_NumberOfFrames);
    EXPECT_EQ(tags[28].getEVR(), EVR_US) << "VR from the dictionary";
    for (const DcmTag& t : tags)
        EXPECT_NE(DcmTagKey(t), DCM_StudyDescription);
}

// The link is always http on port 8010 at the WADO address read from ServerState, followed by the
// tag as eight lowercase hex digits under /bulk/. Changing the address between calls shows it is
// not cached.
TEST(WebAttributes, BulkDataLinkPointsAtTheUnsecuredDicomWebService)
{
    ServerState::getInstance()->setWadoAddress(QStringLiteral("10.0.0.5"));
    EXPECT_EQ(DcmDatasetParser::buildBulkdataUri("1.2", "1.2.3", "1.2.3.4", DCM_PixelData),
              QStringLiteral("http://10.0.0.5:8010/studies/1.2/series/1.2.3/instances/1.2.3.4/bulk/7fe00010"));
    // Read at every call; a missing series gives an empty part.
    ServerState::getInstance()->setWadoAddress(QStringLiteral("pacs.local"));
    EXPECT_EQ(DcmDatasetParser::buildBulkdataUri("1.2", nullptr, "1.2.3.4", DCM_EncapsulatedDocument),
              QStringLiteral("http://pacs.local:8010/studies/1.2/series//instances/1.2.3.4/bulk/00420011"));
}
