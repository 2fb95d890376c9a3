/*
 * Checks the DICOM datasets that DcmDatasetParser::fillResponseDataset builds from scheduled
 * (modality worklist) records and from unified procedure step records. Helpers give either record
 * type one shared set of patient and procedure values. They take ownership of the dataset the
 * parser allocates through its out-pointer, and they flatten a dataset dump into tag, VR and value
 * lines that can be compared. Fixed layouts are compared as whole dumps. Cases that depend on step
 * status, the asked character set or the stored pregnancy status are checked one element at a
 * time. Every test builds fresh records, so no test depends on another.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "database/worklist/ScheduledProceduresWorklist.h"
#include "database/worklist/UnifiedProceduresWorklist.h"

#include "DatasetTestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps one entry per element: lines that start with '#' are dropped, and each other line is cut
// before its first " #". When a line has no " #", indexOf returns -1 and left(-1) keeps the whole
// line. Trimming removes the indentation of nested items, so the expected lists below are flat
// even though sequences nest.
QStringList dumpLines(DcmDataset* ds)
{
    QStringList lines;
    for (const QString& line : DatasetTestSupport::dump(ds).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        lines << line.left(line.indexOf(" #")).trimmed();
    }
    // Setting SHOW_DUMPS prints the trimmed lines exactly as they are compared, which is the
    // quickest way to see a changed layout when an expected list no longer matches.
    if (qEnvironmentVariableIsSet("SHOW_DUMPS"))
        fprintf(stderr, "%s\n", qPrintable(lines.join('\n')));
    return lines;
}

// A template, so that both record types get the same values; it uses only members and setters that
// the two share. The accession number and admission id go through setters rather than fields. The
// name has '='-separated groups, one of them non-Latin, and the description has a non-ASCII
// letter, so the default answer must be UTF-8, which is why each dump starts with ISO_IR 192.
template <typename Entry>
void fillEntry(Entry& e)
{
    e.id = 12;
    e.patientId = "PID-7";
    e.patientName = QString::fromUtf8("Yamada^Tarou=山田^太郎");
    e.patientSex = "M";
    e.patientBirthDate = "19800202";
    e.patientWeight = "70";
    e.patientHeight = "1.8";
    // Value 4 is passed through unchanged as "US 4" in both dumps;
    // PregnancyStatusIsADefinedValueOrEmpty shows which stored values are blanked instead.
    e.pregnancyStatus = 4;
    e.studyInstanceUid = "1.2.3";
    e.procedureDescription = QString::fromUtf8("Thorax ü");
    e.procedureCodeValue = "RP1";
    e.procedureCodingSchemeVersion = "1";
    e.procedureCodingSchemeDesignator = "L";
    e.procedureCodeMeaning = "Chest";
    e.setAccessionNumber("ACC-7");
    e.setAdmissionId("ADM-7");
}

// The parser allocates the dataset and hands it back through the out-pointer; wrapping it at once
// frees it even when an ASSERT leaves the test early. Each overload exists only so that the call
// picks the matching parser overload for its record type.
std::unique_ptr<DcmDataset> fill(const ScheduledProceduresWorklist& w)
{
    DcmDataset* raw = nullptr;
    DcmDatasetParser::fillResponseDataset(&raw, w);
    return std::unique_ptr<DcmDataset>(raw);
}

std::unique_ptr<DcmDataset> fill(const UnifiedProceduresWorklist& w)
{
    DcmDataset* raw = nullptr;
    DcmDatasetParser::fillResponseDataset(&raw, w);
    return std::unique_ptr<DcmDataset>(raw);
}

// Builds a unified record holding one step, with the status as the only thing that changes between
// calls, so each test can see which closing items a status adds. The step has a finish date and
// time but an empty update time, which exercises zero-padding of the time part.
UnifiedProceduresWorklist unifiedEntry(const QString& status)
{
    UnifiedProceduresWorklist w;
    fillEntry(w);
    UnifiedProcedureStep s;
    s.id = 5;
    s.instanceUid = "1.2.3.9";
    s.status = status;
    s.readinessState = "READY";
    s.priority = "HIGH";
    s.stepDescription = "CT run";
    s.performerName = "Tech^One";
    s.performerOrganization = "Radiology";
    s.startDate = "20240110";
    s.startTime = "083000";
    s.updateDate = "20240110";
    // An empty update time becomes the update date followed by 000000 in (0040,4010), as the
    // SCHEDULED dump shows.
    s.updateTime = "";
    s.finishDate = "20240111";
    s.finishTime = "171500";
    s.codeValue = "W1";
    s.codingSchemeVersion = "2";
    s.codingSchemeDesignator = "DCM";
    s.codeMeaning = "Work";
    w.addStep(s);
    return w;
}

} // namespace

// Only the first of the two steps reaches the answer: (0040,0100) holds a single item with
// modality CT and step id 31, and MR never appears. The dump also shows that empty values are
// still written: (0008,1110) is an empty sequence and (0010,2110) has no value.
TEST(WorklistResponses, ModalityWorklistMatchFromTheFirstStep)
{
    ScheduledProceduresWorklist w;
    fillEntry(w);
    w.referringPhysicianName = "Ref^Doc";
    w.requestingPhysicianName = "Req^Doc";
    ScheduledProcedureStep first;
    first.id = 31;
    first.modality = "CT";
    first.stationAeTitle = "CT1";
    first.startDate = "20240110";
    first.startTime = "0830";
    first.description = "Step one";
    first.physicianName = "Phys^One";
    first.protocolCodeValue = "P1";
    first.protocolCodingSchemeDesignator = "L";
    first.protocolCodingSchemeVersion = "1";
    first.protocolCodeMeaning = "Protocol";
    // The second step copies the first and changes only its id and modality, so those two values
    // are the only sign that it leaked into the answer.
    ScheduledProcedureStep second = first;
    second.id = 32;
    second.modality = "MR";
    w.steps = {first, second};

    auto ds = fill(w);
    EXPECT_EQ(dumpLines(ds.get()), QStringList({
                                       "(0008,0005) CS [ISO_IR 192]",
                                       "(0008,0050) SH [ACC-7]",
                                       "(0008,0090) PN [Ref^Doc]",
                                       "(0008,1110) SQ (Sequence with undefined length",
                                       "(fffe,e0dd) na (SequenceDelimitationItem)",
                                       "(0010,0010) PN [Yamada^Tarou=山田^太郎]",
                                       "(0010,0020) LO [PID-7]",
                                       "(0010,0030) DA [19800202]",
                                       "(0010,0040) CS [M]",
                                       "(0010,1020) DS [1.8]",
                                       "(0010,1030) DS [70]",
                                       "(0010,2110) LO (no value available)",
                                       "(0010,21c0) US 4",
                                       "(0020,000d) UI [1.2.3]",
                                       "(0032,1032) PN [Req^Doc]",
                                       "(0032,1060) LO [Thorax ü]",
                                       "(0032,1064) SQ (Sequence with undefined length",
                                       "(fffe,e000) na (Item with undefined length",
                                       "(0008,0100) SH [RP1]",
                                       "(0008,0102) SH [L]",
                                       "(0008,0103) SH [1]",
                                       "(0008,0104) LO [Chest]",
                                       "(fffe,e00d) na (ItemDelimitationItem)",
                                       "(fffe,e0dd) na (SequenceDelimitationItem)",
                                       "(0038,0010) LO [ADM-7]",
                                       "(0040,0100) SQ (Sequence with undefined length",
                                       "(fffe,e000) na (Item with undefined length",
                                       "(0008,0060) CS [CT]",
                                       "(0040,0001) AE [CT1]",
                                       "(0040,0002) DA [20240110]",
                                       "(0040,0003) TM [0830]",
                                       "(0040,0006) PN [Phys^One]",
                                       "(0040,0007) LO [Step one]",
                                       "(0040,0008) SQ (Sequence with undefined length",
                                       "(fffe,e000) na (Item with undefined length",
                                       "(0008,0100) SH [P1]",
                                       "(0008,0102) SH [L]",
                                       "(0008,0103) SH [1]",
                                       "(0008,0104) LO [Protocol]",
                                       "(fffe,e00d) na (ItemDelimitationItem)",
                                       "(fffe,e0dd) na (SequenceDelimitationItem)",
                                       "(0040,0009) SH [31]",
                                       "(fffe,e00d) na (ItemDelimitationItem)",
                                       "(fffe,e0dd) na (SequenceDelimitationItem)",
                                       "(0040,1001) SH [12]",
                                   }));

    // Neither element is in the dump above while its value is empty; once given a value, each is
    // added.
    w.medicalAlerts = "Contrast";
    w.militaryRank = "Major";
    auto withAlerts = fill(w);
    EXPECT_TRUE(withAlerts->tagExists(DCM_MedicalAlerts));
    EXPECT_TRUE(withAlerts->tagExists(DCM_MilitaryRank));
}

// A SCHEDULED step gets neither a progress sequence nor a performed procedure sequence. The step's
// instance UID becomes the SOP instance UID. Start and update date and time are joined into DT
// values inside (0074,1216), and the record's study data moves into the (0040,a370) item.
TEST(WorklistResponses, UnifiedStepClosingItemsFollowItsState)
{
    auto scheduled = fill(unifiedEntry("SCHEDULED"));
    EXPECT_EQ(dumpLines(scheduled.get()), QStringList({
                                              "(0008,0005) CS [ISO_IR 192]",
                                              "(0008,0016) UI =UnifiedProcedureStepPushSOPClass",
                                              "(0008,0018) UI [1.2.3.9]",
                                              "(0010,0010) PN [Yamada^Tarou=山田^太郎]",
                                              "(0010,0020) LO [PID-7]",
                                              "(0010,0030) DA [19800202]",
                                              "(0010,0040) CS [M]",
                                              "(0010,1020) DS [1.8]",
                                              "(0010,1030) DS [70]",
                                              "(0010,21c0) US 4",
                                              "(0038,0010) LO [ADM-7]",
                                              "(0040,0009) SH [5]",
                                              "(0040,4018) SQ (Sequence with undefined length",
                                              "(fffe,e000) na (Item with undefined length",
                                              "(0008,0100) SH [W1]",
                                              "(0008,0102) SH [DCM]",
                                              "(0008,0103) SH [2]",
                                              "(0008,0104) LO [Work]",
                                              "(fffe,e00d) na (ItemDelimitationItem)",
                                              "(fffe,e0dd) na (SequenceDelimitationItem)",
                                              "(0040,4034) SQ (Sequence with undefined length",
                                              "(fffe,e000) na (Item with undefined length",
                                              "(0040,4036) LO [Radiology]",
                                              "(0040,4037) PN [Tech^One]",
                                              "(fffe,e00d) na (ItemDelimitationItem)",
                                              "(fffe,e0dd) na (SequenceDelimitationItem)",
                                              "(0040,4041) CS [READY]",
                                              "(0040,a370) SQ (Sequence with undefined length",
                                              "(fffe,e000) na (Item with undefined length",
                                              "(0008,0050) SH [ACC-7]",
                                              "(0020,000d) UI [1.2.3]",
                                              "(0032,1060) LO [Thorax ü]",
                                              "(0032,1064) SQ (Sequence with undefined length",
                                              "(fffe,e000) na (Item with undefined length",
                                              "(0008,0100) SH [RP1]",
                                              "(0008,0102) SH [L]",
                                              "(0008,0103) SH [1]",
                                              "(0008,0104) LO [Chest]",
                                              "(fffe,e00d) na (ItemDelimitationItem)",
                                              "(fffe,e0dd) na (SequenceDelimitationItem)",
                                              "(0040,1001) SH [12]",
                                              "(fffe,e00d) na (ItemDelimitationItem)",
                                              "(fffe,e0dd) na (SequenceDelimitationItem)",
                                              "(0074,1000) CS [SCHEDULED]",
                                              "(0074,1200) CS [HIGH]",
                                              "(0074,1204) LO [CT run]",
                                              "(0074,1216) SQ (Sequence with undefined length",
                                              "(fffe,e000) na (Item with undefined length",
                                              "(0040,4005) DT [20240110083000]",
                                              "(0040,4010) DT [20240110000000]",
                                              "(fffe,e00d) na (ItemDelimitationItem)",
                                              "(fffe,e0dd) na (SequenceDelimitationItem)",
                                          }));

    // CANCELED adds a progress item whose cancellation DT joins the finish date and time, and a
    // discontinuation reason that reuses the step's code W1.
    auto canceled = fill(unifiedEntry("CANCELED"));
    DcmItem* progress = nullptr;
    ASSERT_TRUE(canceled->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0).good());
    OFString value;
    progress->findAndGetOFString(DCM_ProcedureStepCancellationDateTime, value);
    EXPECT_EQ(value, "20240111171500");
    DcmItem* reason = nullptr;
    ASSERT_TRUE(progress->findAndGetSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, reason, 0).good());
    reason->findAndGetOFString(DCM_CodeValue, value);
    EXPECT_EQ(value, "W1");

    // noTime is changed twice in a row. Without a finish time, the cancellation DT gets 000000 for
    // the time. Once the date is also cleared, the element is kept but empty rather than dropped.
    UnifiedProceduresWorklist noTime = unifiedEntry("CANCELED");
    noTime.steps.last().finishTime.clear();
    auto canceledNoTime = fill(noTime);
    canceledNoTime->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0);
    progress->findAndGetOFString(DCM_ProcedureStepCancellationDateTime, value);
    EXPECT_EQ(value, "20240111000000");
    noTime.steps.last().finishDate.clear();
    auto canceledNoDate = fill(noTime);
    canceledNoDate->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0);
    EXPECT_TRUE(progress->tagExists(DCM_ProcedureStepCancellationDateTime));
    progress->findAndGetOFString(DCM_ProcedureStepCancellationDateTime, value);
    EXPECT_EQ(value, "");

    // COMPLETED gives a performed sequence of two items. The second item carries the workitem
    // code, the human performers, an output sequence with one empty item and an end DT made from
    // the finish date and time. The test also checks that COMPLETED adds no progress sequence.
    auto completed = fill(unifiedEntry("COMPLETED"));
    DcmSequenceOfItems* performed = nullptr;
    ASSERT_TRUE(completed->findAndGetSequence(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed).good());
    ASSERT_EQ(performed->card(), 2u);
    DcmItem* second = performed->getItem(1);
    EXPECT_TRUE(second->tagExists(DCM_PerformedWorkitemCodeSequence));
    EXPECT_TRUE(second->tagExists(DCM_ActualHumanPerformersSequence));
    DcmSequenceOfItems* output = nullptr;
    ASSERT_TRUE(second->findAndGetSequence(DCM_OutputInformationSequence, output).good());
    EXPECT_EQ(output->card(), 1u);
    EXPECT_EQ(output->getItem(0)->card(), 0u);
    second->findAndGetOFString(DCM_PerformedProcedureStepEndDateTime, value);
    EXPECT_EQ(value, "20240111171500");
    EXPECT_FALSE(completed->tagExists(DCM_ProcedureStepProgressInformationSequence));

    // Other spellings are other states.
    auto lower = fill(unifiedEntry("completed"));
    // The lower-case spelling still yields the performed sequence, but with one item only; the
    // extra closing item depends on an exact, case-sensitive match of the status.
    lower->findAndGetSequence(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed);
    EXPECT_EQ(performed->card(), 1u);
}

// Each row sets the patient name and passes the asked Specific Character Set as the third
// argument. The expected rule: the answer uses the asked set only when it can hold every value.
// Pure ASCII in a single-byte set leaves (0008,0005) out. An empty request, a value the asked set
// cannot hold, or a request starting with a code extension falls back to ISO_IR 192.
TEST(WorklistResponses, AnswerIsInTheAskedCharacterSetWhenItHoldsEveryValue)
{
    struct Case
    {
        const char* name;
        const char* patientName;
        const char* asked;
        const char* expectedSet; // null: no (0008,0005)
        // These are the raw bytes stored in the dataset, so a converted answer shows a byte
        // sequence different from the UTF-8 input.
        QByteArray expectedName;
    };
    // In "latin-1 asked and held", the two-byte UTF-8 sequence of the input turns into a single
    // byte in expectedName, because the value was converted. In "code extensions asked", the same
    // name stays in UTF-8.
    const Case cases[] = {
        {"ascii needs no name", "Doe^Jane", "ISO_IR 100", nullptr, "Doe^Jane"},
        {"latin-1 asked and held", "M\xc3\xbcller^Hans", "ISO_IR 100", "ISO_IR 100", "M\xfcller^Hans"},
        {"nothing asked", "M\xc3\xbcller^Hans", "", "ISO_IR 192", "M\xc3\xbcller^Hans"},
        // A value the asked set cannot hold keeps the answer in UTF-8 and
        // loses no character ("?" in place of the kanji would be a wrong name).
        {"not held by the asked set", "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0", "ISO_IR 100", "ISO_IR 192",
         "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0"},
        {"code extensions asked", "M\xc3\xbcller^Hans", "\\ISO 2022 IR 87", "ISO_IR 192", "M\xc3\xbcller^Hans"},
    };
    for (const Case& c : cases) {
        ScheduledProceduresWorklist w;
        fillEntry(w);
        w.patientName = QString::fromUtf8(c.patientName);
        w.procedureDescription = "Thorax";
        ScheduledProcedureStep step;
        step.id = 1;
        // Non-ASCII inside a sequence item must follow the answer's set too.
        step.description = c.expectedSet && QByteArray(c.expectedSet) == "ISO_IR 100" ? QString::fromUtf8("R\xc3\xb6ntgen")
                                                                                       : QStringLiteral("Xray");
        w.steps = {step};
        DcmDataset* raw = nullptr;
        // The two-argument overload used by fill() always answers in UTF-8, as the first test's
        // dump shows. This overload takes the set the caller asked for, converted from Latin-1.
        DcmDatasetParser::fillResponseDataset(&raw, w, QString::fromLatin1(c.asked));
        std::unique_ptr<DcmDataset> ds(raw);

        // set stays null when (0008,0005) is absent, which is the only case where its absence is
        // expected.
        const char* set = nullptr;
        ds->findAndGetString(DCM_SpecificCharacterSet, set);
        if (c.expectedSet)
            EXPECT_STREQ(set, c.expectedSet) << c.name;
        else
            EXPECT_FALSE(ds->tagExists(DCM_SpecificCharacterSet)) << c.name;
        const char* name = nullptr;
        ds->findAndGetString(DCM_PatientName, name);
        EXPECT_EQ(QByteArray(name), c.expectedName) << c.name;
        // Only Latin-1 answers got a non-ASCII step description, so only they are checked for the
        // converted byte inside the step item.
        if (set && QByteArray(set) == "ISO_IR 100") {
            const char* description = nullptr;
            // OFTrue searches nested items, which is needed because the description sits inside
            // the (0040,0100) item, not at the top level.
            ds->findAndGetString(DCM_ScheduledProcedureStepDescription, description, OFTrue);
            EXPECT_EQ(QByteArray(description), QByteArray("R\xf6ntgen")) << c.name;
        }
    }
}

// Stored values 1 and 4 are answered as they are. Values 0 and 5 and the negative -1 produce an
// element that exists but has zero length. Because of the ASSERT, the element must be present in
// every case.
TEST(WorklistResponses, PregnancyStatusIsADefinedValueOrEmpty)
{
    const struct {
        qint16 stored;
        const char* answered; // null: zero-length
    } cases[] = {{0, nullptr}, {1, "1"}, {4, "4"}, {5, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        ScheduledProceduresWorklist w;
        fillEntry(w);
        w.pregnancyStatus = c.stored;
        ScheduledProcedureStep step;
        step.id = 1;
        w.steps = {step};
        auto ds = fill(w);
        DcmElement* element = nullptr;
        ASSERT_TRUE(ds->findAndGetElement(DCM_PregnancyStatus, element).good()) << c.stored;
        if (!c.answered) {
            EXPECT_EQ(element->getLength(), 0u) << c.stored;
            continue;
        }
        OFString value;
        element->getOFStringArray(value);
        EXPECT_EQ(value, OFString(c.answered)) << c.stored;
    }
}
