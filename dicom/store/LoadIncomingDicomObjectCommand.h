#pragma once

#include "core/pipeline/Command.h"

// First step of the store pipeline: reads the received file and finds the
// instance, its series and its study in the archive, or builds the missing
// records from the data set; the instance of a series that this thread has
// filed into lately is filed on what it knew of the series (RecentSeries),
// without the look-up. Its rollback takes the received file away.
class LoadIncomingDicomObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;

    // For a run that went by what this thread knew of its series when that
    // no longer holds: forgets the series and runs execute() again, which
    // then looks the instance up. The received file must be back at the
    // record's filePath.
    CommandResult lookUpAgain(PipelineContext* context) const;
};
