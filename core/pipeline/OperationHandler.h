#pragma once

#include "core/pipeline/Command.h"

#include <memory>
#include <vector>

// An ordered list of commands. Subclasses add their commands in the
// constructor; the list is fixed afterwards, so process() may run on any
// number of threads at once.
class OperationHandler
{
public:
    OperationHandler() = default;
    virtual ~OperationHandler() = default;
    OperationHandler(const OperationHandler&) = delete;
    OperationHandler& operator=(const OperationHandler&) = delete;

    void addCommand(std::unique_ptr<Command> command);

    // Runs the commands in order. A handled result stops with true; a failed
    // one rolls back every command from the last to the first (also those that
    // never ran) and returns false. An exhausted list returns true.
    bool process(PipelineContext* context) const;

    int commandCount() const { return static_cast<int>(m_commands.size()); }

private:
    std::vector<std::unique_ptr<Command>> m_commands;
};
