#pragma once

#include "core/pipeline/Command.h"

// Converts the loaded data set to the context's target transfer syntax:
// decompresses an encapsulated one, encodes for the target, and checks that
// the result can be written in it.
class ChangeObjectRepresentationCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
