#pragma once

#include "core/pipeline/Command.h"

// Last STOW step: files each part through the steps a C-STORE takes (move
// into a storage device, study, series and instance rows in one
// transaction, events after the commit; all undone when one fails) and
// lists every instance in the store response, stored or failed.
class SaveWadoFileToStorageCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
