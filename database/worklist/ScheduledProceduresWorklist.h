#pragma once

#include "database/worklist/RequestedProcedure.h"
#include "database/worklist/ScheduledProcedureStep.h"

// One modality worklist entry: a requested procedure with its scheduled steps.
class ScheduledProceduresWorklist : public RequestedProcedure<ScheduledProcedureStep>
{
public:
    ~ScheduledProceduresWorklist() override = default;
};
