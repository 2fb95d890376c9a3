/*
 * Builds and runs a handler's command list: addCommand skips null pointers and appends the rest in
 * call order, and process walks that list front to back, stopping at the first handled or failed
 * result.
 */
#include "core/pipeline/OperationHandler.h"

void OperationHandler::addCommand(std::unique_ptr<Command> command)
{
    if (command)
        m_commands.push_back(std::move(command));
}

bool OperationHandler::process(PipelineContext* context) const
{
    for (const auto& command : m_commands) {
        const CommandResult result = command->execute(context);
        if (result.isHandled())
            return true;
        if (result.isFailed()) {
            for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it)
                (*it)->rollback(context);
            return false;
        }
    }
    return true;
}
