#pragma once

#include "dicom/net/RequestMiddleware.h"

namespace Dicom {

// Last step of every chain: a command that nothing handled. Its data set is
// read and it is answered with an error status, so the peer is not left
// waiting and the association goes on with the next command.
class NotProcessedMiddleware : public RequestMiddleware
{
public:
    explicit NotProcessedMiddleware(const QString& serverName) : RequestMiddleware(serverName) {}
    MiddlewareResult processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionId) override;
};

} // namespace Dicom
