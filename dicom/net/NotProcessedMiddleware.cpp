#include "dicom/net/NotProcessedMiddleware.h"

#include "dicom/net/AssociationLog.h"
#include "dicom/net/StatusResponse.h"

namespace Dicom {

MiddlewareResult NotProcessedMiddleware::processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                                        unsigned char presentationContextId, int connectionId)
{
    QV_ASSOC_LINE(info, m_serverName, connectionId) << ": Unsupported command";
    skipRequestDataSet(association, *message);
    const OFCondition sent =
        sendStatusOnlyResponse(association, presentationContextId, *message, StatusRefusedSopClassNotSupported);
    // Commands without a response of their own (C-CANCEL outside an
    // operation, stray responses) are dropped and the association goes on.
    if (sent == DIMSE_BADCOMMANDTYPE)
        return MiddlewareResult::Handled;
    return MiddlewareResult(true, sent);
}

} // namespace Dicom
