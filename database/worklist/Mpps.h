#pragma once

#include <QString>

// One row of DICOM_MPPS: a performed procedure step instance tied to the
// worklist step it performs. Held through QSharedPointer<Mpps>.
class Mpps
{
public:
    int id = 0;
    int requestedProcedureId = 0;
    int scheduledProcedureStepId = 0;
    // The MPPS instance's own SOP Instance UID: the key by which it is read.
    QString sopInstanceUid;
    QString studyUid;
};
