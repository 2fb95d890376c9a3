#pragma once

#include <QString>

// One row of DICOM_MPPS: a performed procedure step instance tied to the
// worklist step it performs. Held through QSharedPointer<Mpps>.
class Mpps
{
public:
    // A performed step that names no scheduled step, or names one by
    // something that is not a row ID, is stored without one (NULL).
    static constexpr int noStep = -1;

    int id = 0;
    int requestedProcedureId = 0;
    int scheduledProcedureStepId = noStep;
    // The MPPS instance's own SOP Instance UID: the key by which it is read.
    QString sopInstanceUid;
    QString studyUid;
    // Performed Procedure Step Status as the standard writes it: "IN PROGRESS"
    // from creation, then "COMPLETED" or "DISCONTINUED", which are final.
    QString status = QStringLiteral("IN PROGRESS");

    bool hasScheduledStep() const { return scheduledProcedureStepId > 0; }
};
