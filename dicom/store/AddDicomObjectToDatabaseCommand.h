#pragma once

#include "core/pipeline/Command.h"

// Store pipeline step that records the instance with its study and series in
// one transaction, and announces a new study or series once that transaction
// is committed. Nothing of a failed run stays in the database: the
// transaction is rolled back when its connection is released.
class AddDicomObjectToDatabaseCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
