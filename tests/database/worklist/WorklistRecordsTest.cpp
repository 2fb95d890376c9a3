/*
 * These tests check the worklist record types on their own, without a database: the table of
 * allowed predecessor statuses for unified steps, the default values that mark a record as not yet
 * stored, copying, building a unified entry from a DicomValuesHolder, and the identifier setters
 * and getters.
 */
#include "database/archive/DicomValuesHolder.h"
#include "database/worklist/ScheduledProceduresWorklist.h"
#include "database/worklist/UnifiedProceduresWorklist.h"

#include <gtest/gtest.h>

// The lookup is exact and case-sensitive. Only IN_PROGRESS, COMPLETED and CANCELED have
// predecessors. SCHEDULED, lower case, the spelling "CANCELLED" and the empty string all give an
// empty list, and an empty list is the case in which updateUnifiedStepStatus returns false in
// UwlDaoTest.
TEST(UnifiedProcedureStepTransitions, TableOfAllowedPredecessors)
{
    const struct
    {
        QString target;
        QStringList from;
    } cases[] = {
        {"IN_PROGRESS", {"SCHEDULED"}},
        {"COMPLETED", {"IN_PROGRESS"}},
        {"CANCELED", {"IN_PROGRESS"}},
        {"SCHEDULED", {}},
        {"in_progress", {}},
        {"CANCELLED", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnifiedProcedureStep::getAllowedTransitionStatuses(c.target), c.from) << c.target.toStdString();
}

// An id of -1 marks a record that has never been stored (insert replaces it with a positive ID).
// New steps of both kinds start as SCHEDULED.
TEST(WorklistRecords, DefaultsMarkUnstoredRecords)
{
    const ScheduledProceduresWorklist entry;
    EXPECT_EQ(entry.id, -1);
    EXPECT_EQ(entry.patientNumber, 0);
    EXPECT_EQ(entry.pregnancyStatus, 0);
    EXPECT_TRUE(entry.steps.isEmpty());
    EXPECT_TRUE(entry.stepStatuses.isEmpty());
    const ScheduledProcedureStep step;
    EXPECT_EQ(step.id, -1);
    EXPECT_EQ(step.status, "SCHEDULED");
    const UnifiedProcedureStep unified;
    EXPECT_EQ(unified.id, -1);
    EXPECT_EQ(unified.status, "SCHEDULED");
    EXPECT_TRUE(unified.transactionUid.isEmpty());
}

// Changing a step in a copy leaves the original's step as it was, so the step list is copied, not
// shared.
TEST(WorklistRecords, CopiedEntryKeepsItsOwnSteps)
{
    ScheduledProceduresWorklist entry;
    entry.steps.append(ScheduledProcedureStep());
    ScheduledProceduresWorklist copy = entry;
    copy.steps[0].status = "COMPLETED";
    EXPECT_EQ(entry.steps[0].status, "SCHEDULED");
}

// An empty holder still gives exactly one step, but its status is empty rather than the default
// SCHEDULED, so the status is taken from the holder even when it is absent.
TEST(UnifiedProceduresWorklistFactory, EmptyHolderGivesOneStepWithEmptyStatus)
{
    const UnifiedProceduresWorklist entry = UnifiedProceduresWorklist::createFromDicomTags(DicomValuesHolder());
    EXPECT_EQ(entry.id, -1);
    ASSERT_EQ(entry.steps.size(), 1);
    EXPECT_EQ(entry.steps[0].id, -1);
    EXPECT_TRUE(entry.steps[0].status.isEmpty());
}

// The procedure fields and the single step's fields are taken from the matching keys. The
// admission ID stays empty, and UpsFinishDate is not read.
TEST(UnifiedProceduresWorklistFactory, FillsProcedureAndStepFromKeys)
{
    DicomValuesHolder values;
    values.setValue(WorklistPatientID, "P1");
    values.setValue(WorklistPatientName, "Doe^John");
    values.setValue(WorklistAccessionNumber, "ACC1");
    values.setValue(StudyInstanceUID, "1.2.3");
    values.setValue(UpsInstanceUID, "1.2.3.4");
    values.setValue(TransactionUID, "9.9");
    values.setValue(ProcedureStepState, "SCHEDULED");
    values.setValue(ProcedureStepLabel, "label");
    values.setValue(UpsStartDate, "20260101");
    values.setValue(UpsFinishDate, "20260102");
    const UnifiedProceduresWorklist entry = UnifiedProceduresWorklist::createFromDicomTags(values);
    EXPECT_EQ(entry.patientId, "P1");
    EXPECT_EQ(entry.patientName, "Doe^John");
    EXPECT_EQ(entry.getAccessionNumber(), "ACC1");
    EXPECT_EQ(entry.studyInstanceUid, "1.2.3");
    EXPECT_TRUE(entry.getAdmissionId().isEmpty());
    ASSERT_EQ(entry.steps.size(), 1);
    const UnifiedProcedureStep& step = entry.steps[0];
    EXPECT_EQ(step.instanceUid, "1.2.3.4");
    EXPECT_EQ(step.transactionUid, "9.9");
    EXPECT_EQ(step.status, "SCHEDULED");
    EXPECT_EQ(step.stepDescription, "label");
    EXPECT_EQ(step.startDate, "20260101");
    EXPECT_TRUE(step.finishDate.isEmpty()) << "the finish date is not read from the holder";
}

// addStep replaces the one step instead of appending, and a copied entry then changes
// independently.
TEST(UnifiedProceduresWorklistFactory, AddStepReplacesTheStep)
{
    UnifiedProceduresWorklist entry = UnifiedProceduresWorklist::createFromDicomTags(DicomValuesHolder());
    UnifiedProcedureStep other;
    other.instanceUid = "5.6";
    entry.addStep(other);
    ASSERT_EQ(entry.steps.size(), 1);
    EXPECT_EQ(entry.steps[0].instanceUid, "5.6");
    UnifiedProceduresWorklist copy = entry;
    copy.steps[0].instanceUid = "7.8";
    EXPECT_EQ(entry.steps[0].instanceUid, "5.6");
}

// Each getter returns exactly what its setter was given, here 40 and 100 characters.
TEST(WorklistRecords, LongIdentifiersStayWholeWhileTheCutSettingIsOff)
{
    ScheduledProceduresWorklist entry;
    const QString accession(40, QChar('A'));
    const QString admission(100, QChar('B'));
    entry.setAccessionNumber(accession);
    entry.setAdmissionId(admission);
    EXPECT_EQ(entry.getAccessionNumber(), accession);
    EXPECT_EQ(entry.getAdmissionId(), admission);
}
