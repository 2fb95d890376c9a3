#pragma once

#include "core/pipeline/Command.h"

// Chooses the upstream archive's preferred transfer syntax
// ("regional_pacs/preferred_ts", a UID or the toolkit's name) as the target;
// without a preference the instance travels in the syntax of its file.
class SelectTSForUploadCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
