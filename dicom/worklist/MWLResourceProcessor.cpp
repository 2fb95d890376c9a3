/*
 * Forwards modality worklist reads to DAOFacade. It picks the per-step or per-procedure search,
 * and fetches a study's scheduled steps only after confirming that its requested procedure exists.
 */
#include "dicom/worklist/MWLResourceProcessor.h"

#include "database/DAOFacade.h"

bool MWLResourceProcessor::findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result,
                                   bool withSteps, int* total, int limit, int offset, const QString& sortName,
                                   bool ascending)
{
    if (withSteps)
        return DAOFacade::findMwlWithScheduledProcedures(keys, result, total, limit, offset, sortName, ascending);
    return DAOFacade::findMwl(keys, result, total, limit, offset, sortName, ascending);
}

bool MWLResourceProcessor::findScheduledSteps(const QString& studyUid, bool& exists,
                                              QVector<ScheduledProcedureStep>& steps)
{
    // `found` is whether the existence query succeeded. Steps are fetched only when it succeeded
    // and the procedure exists; a failed query returns false.
    const bool found = DAOFacade::isScheduledProceduresWorklistExists(studyUid, exists);
    if (found && exists)
        return DAOFacade::findScheduledSteps(studyUid, steps);
    return found;
}
