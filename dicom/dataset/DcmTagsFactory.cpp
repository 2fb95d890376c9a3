/*
 * Builds a fresh QVector of DcmTag from one static key table that covers study, series and
 * instance attributes.
 */
#include "dicom/dataset/DcmTagsFactory.h"

#include <dcmtk/dcmdata/dcdeftag.h>

QVector<DcmTag> DcmTagsFactory::getIncludefieldsTagsForStudy()
{
    // The returned tags keep this table's order, and the static array is built once and shared by
    // every call.
    static const DcmTagKey keys[] = {
        DCM_StudyDate, DCM_StudyTime, DCM_AccessionNumber, DCM_ModalitiesInStudy, DCM_ReferringPhysicianName,
        DCM_RetrieveURL, DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
        DCM_StudyInstanceUID, DCM_StudyID, DCM_NumberOfStudyRelatedSeries, DCM_NumberOfStudyRelatedInstances,
        DCM_SOPClassesInStudy, DCM_Modality, DCM_SeriesDescription, DCM_SeriesInstanceUID, DCM_SeriesNumber,
        DCM_NumberOfSeriesRelatedInstances, DCM_PerformedProcedureStepStartDate,
        DCM_PerformedProcedureStepStartTime, DCM_ScheduledProcedureStepID, DCM_RequestedProcedureID,
        DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_InstanceAvailability, DCM_InstanceNumber, DCM_Rows, DCM_Columns,
        DCM_BitsAllocated, DCM_NumberOfFrames,
    };
    QVector<DcmTag> tags;
    // Reserves room for all 32 table entries up front, so the appends below never reallocate.
    tags.reserve(int(sizeof(keys) / sizeof(keys[0])));
    for (const DcmTagKey& key : keys)
        tags.append(DcmTag(key));
    return tags;
}
