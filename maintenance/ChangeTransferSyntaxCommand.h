#pragma once

#include "core/pipeline/Command.h"

// Converts the loaded data set into the syntax an earlier step chose and
// names that syntax in the instance record. Nothing falls back to the
// current syntax: a conversion that cannot be made fails the run.
class ChangeTransferSyntaxCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
