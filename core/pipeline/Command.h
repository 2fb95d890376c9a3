#pragma once

#include "core/pipeline/CommandResult.h"

class PipelineContext;

// One step of a pipeline. Commands keep no state between calls: everything
// that belongs to one operation lives in the context, so one handler serves
// many threads at once. A rollback must cope with a context in which its own
// step never ran.
class Command
{
public:
    virtual ~Command() = default;
    virtual CommandResult execute(PipelineContext* context) const = 0;
    virtual void rollback(PipelineContext* context) const {}
};
