#pragma once

#include "dicom/net/RequestMiddleware.h"

namespace Dicom {

// First step of every chain: one line per received command. Never ends the chain.
class LogMiddleware : public RequestMiddleware
{
public:
    explicit LogMiddleware(const QString& serverName) : RequestMiddleware(serverName) {}
    MiddlewareResult processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionId) override;
};

} // namespace Dicom
