#pragma once

#include "core/pipeline/Command.h"

// Builds a fresh instance record from the loaded file and puts it in the
// context in place of the stored one, keeping its database ID; fails when the
// file's SOP Instance UID is not the row's. The stored record stays with the
// task that owns it; the caller of the run deletes the fresh one.
class FillObjectsFieldsCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
