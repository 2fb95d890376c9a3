#pragma once

#include "core/pipeline/Command.h"

// Store pipeline step present while the upstream archive is searched too: a
// received instance that a retrieve from the upstream archive is waiting for
// is handed to that retrieve instead of being archived.
class CheckIsTheFileFromRegionalPacsCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
