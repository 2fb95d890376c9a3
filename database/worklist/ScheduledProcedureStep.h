#pragma once

#include <QString>

// One scheduled procedure step of a modality worklist entry, as stored in
// DICOM_SCHEDULED_PROC_STEP. A plain value: it checks nothing.
class ScheduledProcedureStep
{
public:
    // -1 until the step is stored; worklist answers give it as the
    // Scheduled Procedure Step ID.
    int id = -1;
    QString modality;
    QString stationAeTitle;
    QString startDate;
    QString startTime;
    // Reported with the performed procedure step; the insert never writes it.
    QString performedStartDateTime;
    QString description;
    QString physicianName;
    // "SCHEDULED", "IN_PROGRESS", "COMPLETED", "DISCONTINUED", "MISSED" or
    // "CANCELED"; the first two are the open states.
    QString status = QStringLiteral("SCHEDULED");
    // The one item of the Scheduled Protocol Code Sequence.
    QString protocolCodeValue;
    QString protocolCodingSchemeVersion;
    QString protocolCodingSchemeDesignator;
    QString protocolCodeMeaning;
};
