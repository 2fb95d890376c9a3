/*
 * Writes one info line per received command, naming the command, the caller's host and its AE
 * title, and never consumes the command.
 */
#include "dicom/net/LogMiddleware.h"

#include "dicom/net/AssociationLog.h"

namespace Dicom {

MiddlewareResult LogMiddleware::processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                               unsigned char, int connectionId)
{
    const CallingPeer peer = callingPeer(association);
    QV_ASSOC_LINE(info, m_serverName, connectionId)
        << " command: " << getCommandName(message->CommandField) << " from "
        << peer.host.toLatin1().constData() << " (" << peer.aeTitle.toLocal8Bit().constData() << ")";
    // Passed lets the next middleware receive the command, so logging never answers it.
    return MiddlewareResult::Passed;
}

} // namespace Dicom
