#pragma once

#include "core/pipeline/Command.h"

// First STOW step: creates the store response and checks that a storage
// device has room for the parts; a part that does not fit is refused
// (0xA700) before anything is written.
class PrepareDicomObjectToStoreCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
