#pragma once

#include "database/worklist/ScheduledProceduresWorklist.h"

#include <QString>
#include <QVector>

class DicomValuesHolder;

// The modality worklist as every service sees it: the DIMSE worklist search,
// the DICOMweb worklist routes and the administration API all read through
// here. Static functions without state; any thread may call them.
class MWLResourceProcessor
{
public:
    // With `withSteps` one entry per matching scheduled step (each holding
    // that one step), otherwise one entry per requested procedure. `total`,
    // when given, receives the number of matches.
    static bool findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result, bool withSteps,
                        int* total, int limit, int offset, const QString& sortName, bool ascending);

    // The scheduled steps of the requested procedure of a study. A procedure
    // that does not exist is a success with `exists` false and `steps`
    // untouched.
    static bool findScheduledSteps(const QString& studyUid, bool& exists, QVector<ScheduledProcedureStep>& steps);
};
