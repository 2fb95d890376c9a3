#pragma once

#include "dicom/net/RequestMiddleware.h"

#include <QMap>

namespace Dicom {

// Calls the handler registered for the command. The table is filled while the
// service is built and only read once the server runs, so it needs no lock.
class Router : public RequestMiddleware
{
public:
    explicit Router(const QString& serverName) : RequestMiddleware(serverName) {}

    // Replaces an earlier handler for the same command.
    void addHandler(T_DIMSE_Command command, const CommandHandler& handler);
    bool hasHandler(T_DIMSE_Command command) const;

    MiddlewareResult processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionId) override;

private:
    QMap<T_DIMSE_Command, CommandHandler> m_handlers;
};

} // namespace Dicom
