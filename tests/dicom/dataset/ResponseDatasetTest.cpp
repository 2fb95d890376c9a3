/*
 * Checks how DcmDatasetParser turns archive records into query answers and how it gathers failed
 * instances. Study, series and instance records are built in memory and handed to
 * fillResponseDataset, which returns a new dataset through a raw-pointer out-parameter. The test
 * wraps that dataset in a unique_ptr and compares its dump against an expected list. The list is
 * ordered by tag, with each line reduced to tag, VR and value. fillErrorDataset is called
 * repeatedly with the same answer, sequence pointer and flag, so state carried between calls
 * decides whether a new sequence or only a new item is added.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include "DatasetTestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using DatasetTestSupport::dump;

namespace {

// Every field the study-level writer reads is set, with values that tell apart fields sharing a
// VR, such as series count 2 against instance count 40, or study time 101500 against the series
// time 101600.
Study* makeStudy()
{
    auto* s = new Study();
    s->setPatientId("PID-1");
    s->setPatientName(QString::fromUtf8("Buc^Jérôme"));
    s->setPatientSex("M");
    s->setPatientBirthDate("19700101");
    s->setStudyInstanceUid("1.2.3");
    s->setStudyDate("20240105");
    s->setStudyTime("101500");
    s->setStudyDescription("Head");
    s->setModalities("CT\\MR");
    s->setPhysicianName("Dr^Who");
    s->setInstitutionName("General");
    s->setAccessionNumber("ACC-1");
    s->setStudyId("S1");
    s->setSeriesCount(2);
    s->setInstanceCount(40);
    return s;
}

// The series is linked to a fresh study, so series URLs carry study UID 1.2.3 and the patient ID
// PID-1 can be answered at series level; its instance count 20 differs from the study's 40.
Series* makeSeries()
{
    auto* s = new Series();
    s->setStudy(makeStudy());
    s->setSeriesInstanceUid("1.2.3.4");
    s->setSeriesDescription("Axial");
    s->setSeriesDate("20240105");
    s->setSeriesTime("101600");
    s->setSeriesNumber("3");
    s->setModality("CT");
    s->setPpsStartDate("20240105");
    s->setPpsStartTime("101000");
    s->setScheduledProcedureStepId("SPS-1");
    s->setRequestedProcedureId("RP-1");
    s->setBodyPart("HEAD");
    s->setInstanceCount(20);
    return s;
}

// Takes ownership of the dataset the parser allocated, so each answer is freed when the test ends.
std::unique_ptr<DcmDataset> take(DcmDataset* ds)
{
    return std::unique_ptr<DcmDataset>(ds);
}

// Drops comment lines and cuts each line at " #", which strips the length and multiplicity notes
// from the dump; indexOf gives -1 when there is no note, and left(-1) keeps the whole line.
QStringList dumpLines(DcmDataset* ds)
{
    QStringList lines;
    for (const QString& line : dump(ds).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        lines << line.left(line.indexOf(" #")).trimmed();
    }
    // Setting SHOW_DUMPS prints the reduced lines, which helps when an expected list must be
    // rewritten.
    if (qEnvironmentVariableIsSet("SHOW_DUMPS"))
        fprintf(stderr, "%s\n", qPrintable(lines.join('\n')));
    return lines;
}

} // namespace

// The study answer always holds the fixed study fields and adds requested ones. Modality is
// requested but a study has only ModalitiesInStudy, so it appears with no value. The referenced
// study sequence appears as an empty sequence. The retrieve URL is the base joined with /studies/
// and the UID.
TEST(ResponseDatasets, StudyResultAnswersEveryRequestedAttribute)
{
    std::unique_ptr<Study> study(makeStudy());
    DcmDataset* raw = nullptr;
    DcmDatasetParser::fillResponseDataset(&raw, *study, "http://pacs:8010/wado",
                                          {DcmTag(DCM_Modality), DcmTag(DCM_StudyDescription), DcmTag(DCM_RetrieveURL),
                                           DcmTag(DCM_ReferencedStudySequence)});
    auto ds = take(raw);
    EXPECT_EQ(dumpLines(ds.get()), QStringList({
                                       "(0008,0005) CS [ISO_IR 192]",
                                       "(0008,0020) DA [20240105]",
                                       "(0008,0030) TM [101500]",
                                       "(0008,0050) SH [ACC-1]",
                                       "(0008,0060) CS (no value available)",
                                       "(0008,0061) CS [CT\\MR]",
                                       "(0008,0090) PN [Dr^Who]",
                                       "(0008,1030) LO [Head]",
                                       "(0008,1110) SQ (Sequence with undefined length",
                                       "(fffe,e0dd) na (SequenceDelimitationItem)",
                                       "(0008,1190) UR [http://pacs:8010/wado/studies/1.2.3]",
                                       "(0010,0010) PN [Buc^Jérôme]",
                                       "(0010,0020) LO [PID-1]",
                                       "(0010,0030) DA [19700101]",
                                       "(0010,0040) CS [M]",
                                       "(0020,000d) UI [1.2.3]",
                                       "(0020,0010) SH [S1]",
                                       "(0020,1206) IS [2]",
                                       "(0020,1208) IS [40]",
                                   }));

    // Clearing the UID leaves the retrieve URL element present but empty, rather than holding only
    // the base address.
    study->setStudyInstanceUid(QString());
    DcmDatasetParser::fillResponseDataset(&raw, *study, "http://pacs:8010/wado", {});
    auto empty = take(raw);
    const char* url = nullptr;
    EXPECT_TRUE(empty->findAndGetString(DCM_RetrieveURL, url).good());
    EXPECT_TRUE(url == nullptr || *url == '\0') << "no bare base URL without a study";
    EXPECT_FALSE(empty->tagExists(DCM_StudyDescription)) << "only when requested";
}

// Requested step and procedure IDs are answered inside RequestAttributesSequence as three items:
// one holding only the step ID, one holding only the procedure ID, and one holding both. The
// requested SOP Instance UID appears empty at series level, and the patient ID comes from the
// linked study.
TEST(ResponseDatasets, SeriesResultWithRequestAttributes)
{
    std::unique_ptr<Series> series(makeSeries());
    DcmDataset* raw = nullptr;
    DcmDatasetParser::fillResponseDataset(&raw, *series, "b",
                                          {DcmTag(DCM_ScheduledProcedureStepID), DcmTag(DCM_RequestedProcedureID),
                                           DcmTag(DCM_PatientID), DcmTag(DCM_SOPInstanceUID)});
    auto ds = take(raw);
    EXPECT_EQ(dumpLines(ds.get()), QStringList({
                                       "(0008,0018) UI (no value available)",
                                       "(0008,0060) CS [CT]",
                                       "(0008,103e) LO [Axial]",
                                       "(0008,1190) UR [b/studies/1.2.3/series/1.2.3.4]",
                                       "(0010,0020) LO [PID-1]",
                                       "(0020,000e) UI [1.2.3.4]",
                                       "(0020,0011) IS [3]",
                                       "(0020,1209) IS [20]",
                                       "(0040,0244) DA [20240105]",
                                       "(0040,0245) TM [101000]",
                                       "(0040,0275) SQ (Sequence with undefined length",
                                       "(fffe,e000) na (Item with undefined length",
                                       "(0040,0009) SH [SPS-1]",
                                       "(fffe,e00d) na (ItemDelimitationItem)",
                                       "(fffe,e000) na (Item with undefined length",
                                       "(0040,1001) SH [RP-1]",
                                       "(fffe,e00d) na (ItemDelimitationItem)",
                                       "(fffe,e000) na (Item with undefined length",
                                       "(0040,0009) SH [SPS-1]",
                                       "(0040,1001) SH [RP-1]",
                                       "(fffe,e00d) na (ItemDelimitationItem)",
                                       "(fffe,e0dd) na (SequenceDelimitationItem)",
                                   }));
}

// Instance availability follows whether the file at the object's full path exists: ONLINE while an
// empty file is there, UNAVAILABLE after removal. The other attributes, such as Rows, are still
// written either way.
TEST(ResponseDatasets, InstanceAvailabilityFollowsTheFile)
{
    QTemporaryDir storage;
    DicomObject object;
    object.setSeries(makeSeries());
    object.setStorageDevice(new DicomStorageDevice(1, storage.path()));
    object.setSopInstanceUid("1.2.3.4.5");
    object.setSopClassUid("1.2.840.10008.5.1.4.1.1.2");
    object.setInstanceNumber("7");
    object.setContentDate("20240106");
    object.setRows(512);
    object.setColumns(256);
    object.setBitsAllocated(16);
    object.setNumberOfFrames(1);
    // The path is derived from the storage device root inside the temporary directory; its parent
    // folders must be created before the file can be opened.
    const QString path = object.getFullPath();
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    DcmDataset* raw = nullptr;
    DcmDatasetParser::fillResponseDataset(&raw, object, "b", {DcmTag(DCM_ContentDate), DcmTag(DCM_Modality)});
    auto online = take(raw);
    // The dump names the SOP class by its dictionary name; image sizes are written as US numbers
    // and frames as IS text.
    EXPECT_EQ(dumpLines(online.get()), QStringList({
                                           "(0008,0016) UI =CTImageStorage",
                                           "(0008,0018) UI [1.2.3.4.5]",
                                           "(0008,0023) DA [20240106]",
                                           "(0008,0056) CS [ONLINE]",
                                           "(0008,0060) CS [CT]",
                                           "(0008,1190) UR [b/studies/1.2.3/series/1.2.3.4/instances/1.2.3.4.5]",
                                           "(0020,0013) IS [7]",
                                           "(0028,0008) IS [1]",
                                           "(0028,0010) US 512",
                                           "(0028,0011) US 256",
                                           "(0028,0100) US 16",
                                       }));

    // The same object and raw pointer are reused, so only the file's absence differs from the
    // first call.
    ASSERT_TRUE(QFile::remove(path));
    DcmDatasetParser::fillResponseDataset(&raw, object, "b", {});
    auto offline = take(raw);
    OFString availability;
    offline->findAndGetOFString(DCM_InstanceAvailability, availability);
    EXPECT_EQ(availability, "UNAVAILABLE");
    EXPECT_TRUE(offline->tagExists(DCM_Rows));
}

// Each call appends one item to FailedSOPSequence in the answer, with the failure reason as US:
// 0xA700 is 42752, 0xC000 is 49152 and 0x0110 is 272.
TEST(ResponseDatasets, FailedInstancesGoIntoOneSequence)
{
    auto answer = QSharedPointer<DcmDataset>::create();
    DcmSequenceOfItems* sequence = nullptr;
    bool inserted = false;
    auto first = QSharedPointer<DicomObject>::create();
    first->setSopInstanceUid("1.1");
    first->setSopClassUid("1.2.840.10008.5.1.4.1.1.7");
    DcmDatasetParser::fillErrorDataset(sequence, answer, inserted, first, 0xA700);
    // A null object still yields an item, holding only the failure reason.
    DcmDatasetParser::fillErrorDataset(sequence, answer, inserted, QSharedPointer<DicomObject>(), 0xC000);
    sequence = nullptr; // a caller that kept only the flag finds the sequence again
    // With the sequence pointer cleared but the flag still set, the call reuses the sequence
    // already in the answer; the dump shows one sequence with three items, not a second sequence.
    DcmDatasetParser::fillErrorDataset(sequence, answer, inserted, first, 0x0110);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(dumpLines(answer.data()), QStringList({
                                            "(0008,1198) SQ (Sequence with undefined length",
                                            "(fffe,e000) na (Item with undefined length",
                                            "(0008,1150) UI =SecondaryCaptureImageStorage",
                                            "(0008,1155) UI [1.1]",
                                            "(0008,1197) US 42752",
                                            "(fffe,e00d) na (ItemDelimitationItem)",
                                            "(fffe,e000) na (Item with undefined length",
                                            "(0008,1197) US 49152",
                                            "(fffe,e00d) na (ItemDelimitationItem)",
                                            "(fffe,e000) na (Item with undefined length",
                                            "(0008,1150) UI =SecondaryCaptureImageStorage",
                                            "(0008,1155) UI [1.1]",
                                            "(0008,1197) US 272",
                                            "(fffe,e00d) na (ItemDelimitationItem)",
                                            "(fffe,e0dd) na (SequenceDelimitationItem)",
                                        }));
}
