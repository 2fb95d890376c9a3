#pragma once

#include "database/worklist/RequestedProcedure.h"
#include "database/worklist/UnifiedProcedureStep.h"

class DicomValuesHolder;

// One unified worklist entry: a requested procedure holding exactly one
// unified procedure step.
class UnifiedProceduresWorklist : public RequestedProcedure<UnifiedProcedureStep>
{
public:
    ~UnifiedProceduresWorklist() override = default;

    // An entry with one step filled from the worklist and unified keys of the
    // holder; keys the holder lacks give empty texts (the step's status too).
    static UnifiedProceduresWorklist createFromDicomTags(const DicomValuesHolder& values);

    // Replaces whatever step the entry held by a copy of `step`.
    void addStep(const UnifiedProcedureStep& step);
};
