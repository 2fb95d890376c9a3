#pragma once

#include "core/pipeline/Command.h"
#include "maintenance/MaintenanceTaskStatus.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

// Last step of the upload pipeline: sends the loaded data set to the upstream
// archive by C-STORE over an association borrowed from the pool, and turns
// the outcome into the record's status (1 continues, anything else fails).
class UploadDicomObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;

    // The status a failed exchange stands for, as OutgoingFailure classifies
    // it: transient failures get the statuses that are tried again.
    static Statuses::MaintenanceTaskStatus statusOfCondition(const OFCondition& condition);
    // The status a C-STORE response status stands for.
    static Statuses::MaintenanceTaskStatus statusOfDimseStatus(unsigned short dimseStatus);
    // Whole seconds to wait for the response to one C-STORE.
    static int responseTimeoutSeconds(int uploadTimeoutMs);
};
