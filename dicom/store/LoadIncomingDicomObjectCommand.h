#pragma once

#include "core/pipeline/Command.h"

// First step of the store pipeline: reads the received file and finds the
// instance, its series and its study in the archive, or builds the missing
// records from the data set. Its rollback takes the received file away.
class LoadIncomingDicomObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;
};
