/*
 * Each answer test builds data sets with the answer helper and passes them into a fresh
 * FindCallbackData, either through one of the fill functions or through findSCUCallback. It then
 * reads back the studies, series or objects lists that were collected. The question test builds
 * queries with FindSCU::buildQuery and inspects them with holds. It also checks that find refuses
 * an unknown level when no target is given.
 */
#include "dicom/query/FindSCU.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <functional>
#include <memory>

// How answers of the upstream archive become the archive's own records:
// the key element of each level, the duplicate rules, the character set an
// answer declares, and the questions the retrieve selection sends.
namespace {

using Answer = std::unique_ptr<DcmDataset>;

// Every pair becomes a string element. The caller owns the result, and a .get() on the temporary
// stays valid until the end of the full call expression.
Answer answer(std::initializer_list<std::pair<DcmTagKey, const char*>> elements)
{
    Answer dataset(new DcmDataset);
    for (const auto& element : elements)
        dataset->putAndInsertString(element.first, element.second);
    return dataset;
}

// Presence is decided by findAndGetElement alone, so an element that exists but is empty still
// gives true. In that case the reported value is the null that findAndGetString leaves, which is
// how the series question's empty study key is checked.
bool holds(DcmDataset& dataset, const DcmTagKey& tag, const char** value = nullptr)
{
    const char* text = nullptr;
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(tag, element).bad())
        return false;
    dataset.findAndGetString(tag, text);
    if (value)
        *value = text;
    return true;
}

} // namespace

TEST(FindSCUAnswers, StudyAnswersNeedTheStudyUidAndAreKeptAsTheyCome)
{
    FindCallbackData data;
    // An answer without a study UID adds nothing.
    fillStudyResponse(&data, answer({{DCM_PatientName, "NO^UID"}}).get());
    EXPECT_TRUE(data.studies.isEmpty());

    fillStudyResponse(&data, answer({{DCM_StudyInstanceUID, "1.2.3"}, {DCM_NumberOfStudyRelatedInstances, "12"},
                                     {DCM_AccessionNumber, "ACC1"}, {DCM_ModalitiesInStudy, "CT\\MR"}})
                                 .get());
    // The same UID is kept again as a second record rather than merged. Its count "x" does not
    // parse, so the second record's instance count is 0.
    fillStudyResponse(&data, answer({{DCM_StudyInstanceUID, "1.2.3"}, {DCM_NumberOfStudyRelatedInstances, "x"}}).get());
    ASSERT_EQ(data.studies.size(), 2);
    EXPECT_EQ(data.studies[0]->getInstanceCount(), 12);
    EXPECT_EQ(data.studies[0]->getAccessionNumber(), "ACC1");
    EXPECT_EQ(data.studies[0]->getModalities(), "CT\\MR");
    // A record made from an answer has the database id -1, as nothing has stored it yet.
    EXPECT_EQ(data.studies[0]->getDatabaseId(), -1);
    EXPECT_EQ(data.studies[1]->getInstanceCount(), 0);
}

TEST(FindSCUAnswers, NamesAreDecodedByTheAnswersCharacterSet)
{
    const struct {
        const char* characterSet;
        QByteArray name;
    } cases[] = {
        {"ISO_IR 100", QByteArray("M\xdcLLER^J\xd6RG")},
        {nullptr, QByteArray("M\xc3\x9cLLER^J\xc3\x96RG")},
        {"ISO_IR 192", QByteArray("M\xc3\x9cLLER^J\xc3\x96RG")},
    };
    for (const auto& c : cases) {
        FindCallbackData data;
        Answer a = answer({{DCM_StudyInstanceUID, "1.2.3"}, {DCM_PatientName, c.name.constData()}});
        if (c.characterSet)
            a->putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
        fillStudyResponse(&data, a.get());
        ASSERT_EQ(data.studies.size(), 1);
        EXPECT_EQ(data.studies[0]->getPatientName(), QString::fromUtf8("MÜLLER^JÖRG"))
            << (c.characterSet ? c.characterSet : "none");
    }
}

TEST(FindSCUAnswers, ARepeatedSeriesOnlyRaisesItsCount)
{
    FindCallbackData data;
    // A series answer without its series UID is dropped.
    fillSeriesResponse(&data, answer({{DCM_Modality, "CT"}}).get());
    EXPECT_TRUE(data.series.isEmpty());

    fillSeriesResponse(&data, answer({{DCM_SeriesInstanceUID, "1.2.3.1"}, {DCM_StudyInstanceUID, "1.2.3"},
                                      {DCM_NumberOfSeriesRelatedInstances, "3"}, {DCM_Modality, "CT"}})
                                  .get());
    // This series has no study UID, yet it is still kept, and its study carries an empty UID.
    fillSeriesResponse(&data, answer({{DCM_SeriesInstanceUID, "1.2.3.2"}, {DCM_NumberOfSeriesRelatedInstances, "7"}}).get());
    ASSERT_EQ(data.series.size(), 2);
    EXPECT_EQ(data.series[0]->getStudy()->getStudyInstanceUid(), "1.2.3");
    EXPECT_EQ(data.series[0]->getModality(), "CT");
    EXPECT_TRUE(data.series[1]->getStudy()->getStudyInstanceUid().isEmpty());

    // A repeat never adds a record and only raises the count. The first series goes from 3 to 5,
    // while the second keeps 7, since 5 is lower.
    for (const char* uid : {"1.2.3.1", "1.2.3.2"})
        fillSeriesResponse(&data, answer({{DCM_SeriesInstanceUID, uid}, {DCM_NumberOfSeriesRelatedInstances, "5"}}).get());
    ASSERT_EQ(data.series.size(), 2);
    EXPECT_EQ(data.series[0]->getInstanceCount(), 5);
    EXPECT_EQ(data.series[1]->getInstanceCount(), 7);
}

TEST(FindSCUAnswers, ARepeatedInstanceAddsNothing)
{
    FindCallbackData data;
    // An image answer without its SOP instance UID is dropped.
    fillImagesResponse(&data, answer({{DCM_SeriesInstanceUID, "1.2.3.1"}}).get());
    EXPECT_TRUE(data.objects.isEmpty());

    fillImagesResponse(&data, answer({{DCM_SOPInstanceUID, "1.2.3.1.1"}, {DCM_SeriesInstanceUID, "1.2.3.1"},
                                      {DCM_StudyInstanceUID, "1.2.3"}, {DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"}})
                                  .get());
    // The repeat adds nothing and changes nothing. Its instance number 9 is ignored, so the number
    // stays "0", taken from the first answer, which had none.
    fillImagesResponse(&data, answer({{DCM_SOPInstanceUID, "1.2.3.1.1"}, {DCM_InstanceNumber, "9"}}).get());
    ASSERT_EQ(data.objects.size(), 1);
    const DicomObject* object = data.objects[0];
    EXPECT_EQ(object->getInstanceNumber(), "0");
    EXPECT_EQ(object->getSopClassUid(), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(object->getSeries()->getSeriesInstanceUid(), "1.2.3.1");
    EXPECT_EQ(object->getSeries()->getStudy()->getStudyInstanceUid(), "1.2.3");
}

TEST(FindSCUAnswers, TheCallbackRecordsByTheDataLevel)
{
    FindCallbackData data;
    Answer a = answer({{DCM_StudyInstanceUID, "1.2.3"}, {DCM_SeriesInstanceUID, "1.2.3.1"},
                       {DCM_SOPInstanceUID, "1.2.3.1.1"}});
    // The response is zero-filled and the second argument is null. The callback is steered only by
    // data.level.
    T_DIMSE_C_FindRSP response{};
    data.level = SeriesLevel;
    findSCUCallback(&data, nullptr, 1, &response, a.get());
    data.level = UnknownLevel;
    // An unknown level records nothing in any list.
    findSCUCallback(&data, nullptr, 2, &response, a.get());
    EXPECT_EQ(data.series.size(), 1);
    EXPECT_TRUE(data.studies.isEmpty());
    EXPECT_TRUE(data.objects.isEmpty());
}

TEST(FindSCUQuestions, TheRetrieveQuestionsCarryTheirLevelsKeys)
{
    // An empty series UID leaves the series key out entirely. The image UID key is still present
    // as a return key, and the question declares ISO_IR 192.
    std::unique_ptr<DcmDataset> image(FindSCU::buildQuery(ImageLevel, "1.2.3", QString()));
    ASSERT_TRUE(image);
    const char* value = nullptr;
    EXPECT_TRUE(holds(*image, DCM_StudyInstanceUID, &value));
    EXPECT_STREQ(value, "1.2.3");
    EXPECT_FALSE(holds(*image, DCM_SeriesInstanceUID));
    EXPECT_TRUE(holds(*image, DCM_SOPInstanceUID));
    EXPECT_TRUE(holds(*image, DCM_QueryRetrieveLevel, &value));
    EXPECT_STREQ(value, "IMAGE");
    EXPECT_TRUE(holds(*image, DCM_SpecificCharacterSet, &value));
    EXPECT_STREQ(value, "ISO_IR 192");

    std::unique_ptr<DcmDataset> series(FindSCU::buildQuery(SeriesLevel, QString(), QString()));
    ASSERT_TRUE(series);
    // An empty study UID at series level still yields the element, but with a null value. This is
    // unlike the image question, which drops its empty series key.
    EXPECT_TRUE(holds(*series, DCM_StudyInstanceUID, &value));
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(holds(*series, DCM_NumberOfSeriesRelatedInstances));

    EXPECT_EQ(FindSCU::buildQuery(UnknownLevel, "1.2.3", "1.2.3.1"), nullptr);
    // An unknown level asks nobody: there is no target to ask here at all.
    FindCallbackData data;
    EXPECT_EQ(FindSCU(nullptr).find(UnknownLevel, "1.2.3", QString(), &data), EC_IllegalParameter);
}
