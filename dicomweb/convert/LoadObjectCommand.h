#pragma once

#include "core/pipeline/Command.h"

// Opens the stored file of the context's object and reads it; values above
// 4096 bytes stay in the file until they are needed.
class LoadObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
