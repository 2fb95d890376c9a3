#pragma once

#include "core/pipeline/Command.h"

// Last step of the store pipeline. It has nothing to do on success; its
// rollback reports the failed store once, whichever step failed.
class NotificationCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;
};
