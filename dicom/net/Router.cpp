/*
 * The dispatch step of the chain. It finds the handler registered for the command, logs and times
 * its run, and returns it as handled with the handler's condition. A command without a handler
 * passes on to the next step.
 */
#include "dicom/net/Router.h"

#include "dicom/net/AssociationLog.h"

#include <QElapsedTimer>

namespace Dicom {

void Router::addHandler(T_DIMSE_Command command, const CommandHandler& handler)
{
    m_handlers.insert(command, handler);
}

bool Router::hasHandler(T_DIMSE_Command command) const
{
    const auto it = m_handlers.constFind(command);
    // A registered but empty function counts as no handler, here and in processRequest, so an
    // empty function is never called.
    return it != m_handlers.constEnd() && static_cast<bool>(it.value());
}

MiddlewareResult Router::processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                        unsigned char presentationContextId, int connectionId)
{
    const auto it = m_handlers.constFind(message->CommandField);
    if (it == m_handlers.constEnd() || !it.value())
        return MiddlewareResult::Passed;
    const CommandHandler handler = it.value();
    const char* name = getCommandName(message->CommandField);

    QV_ASSOC_LINE(debug, m_serverName, connectionId) << " executing " << name << " command";
    QElapsedTimer timer;
    timer.start();
    const OFCondition condition = handler(association, message, presentationContextId, connectionId);
    QV_ASSOC_LINE(debug, m_serverName, connectionId)
        << " executing " << name << " command time: " << timer.elapsed() << " msec";
    // A failed handler condition ends the command loop, and with it the association.
    return MiddlewareResult(true, condition);
}

} // namespace Dicom
