#pragma once

#include "core/pipeline/Command.h"

// Third STOW step: writes each part into its own file of the temporary
// folder. Its undo removes the files that are still there.
class StoreSinglepartMessageCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;
};
