/*
 * Builds a unified worklist entry from a holder of DICOM values. Patient and requested-procedure
 * texts go on the entry, and step texts go on one UnifiedProcedureStep. addStep then installs that
 * step as the entry's only step. Every value is read as text, with an empty QString default for
 * keys the holder lacks.
 */
#include "database/worklist/UnifiedProceduresWorklist.h"

#include "database/archive/DicomValuesHolder.h"

namespace {
// Reads one key as text; the empty QString passed as default is what a missing key yields.
QString text(const DicomValuesHolder& values, KeysDicom key)
{
    return values.getParameter(key, QString()).toString();
}
} // namespace

UnifiedProceduresWorklist UnifiedProceduresWorklist::createFromDicomTags(const DicomValuesHolder& values)
{
    const QString accessionNumber = text(values, WorklistAccessionNumber);
    UnifiedProceduresWorklist entry;
    entry.patientId = text(values, WorklistPatientID);
    entry.patientName = text(values, WorklistPatientName);
    entry.patientSex = text(values, WorklistPatientSex);
    entry.patientBirthDate = text(values, WorklistPatientBirthDate);
    entry.patientWeight = text(values, WorklistPatientWeight);
    entry.patientHeight = text(values, WorklistPatientSize);
    entry.studyInstanceUid = text(values, StudyInstanceUID);
    // Goes through the setter, so its length rules apply to values read from the holder too.
    entry.setAccessionNumber(accessionNumber);
    entry.procedureDescription = text(values, RequestedProcedureDescription);

    UnifiedProcedureStep step;
    step.readinessState = text(values, InputReadinessState);
    step.instanceUid = text(values, UpsInstanceUID);
    step.transactionUid = text(values, TransactionUID);
    // Taken as read: a holder without a state gives an empty status.
    step.status = text(values, ProcedureStepState);
    step.priority = text(values, ScheduledProcedureStepPriority);
    step.stepDescription = text(values, ProcedureStepLabel);
    step.performerName = text(values, HumanPerformerName);
    step.performerOrganization = text(values, HumanPerformerOrganization);
    step.startDate = text(values, UpsStartDate);
    step.startTime = text(values, UpsStartTime);
    step.updateDate = text(values, UpsModificationDate);
    step.updateTime = text(values, UpsModificationTime);
    entry.addStep(step);
    return entry;
}

void UnifiedProceduresWorklist::addStep(const UnifiedProcedureStep& step)
{
    // Clearing first keeps the entry at exactly one step, even when addStep is called more than
    // once.
    steps.clear();
    steps.append(step);
}
