/*
 * Decides for each command whether the caller may use it. The caller is looked up again by title
 * and address on every command, and then checked in a fixed order. A refusal is logged and
 * answered with a status-only response. It returns as handled, so the steps after it are not
 * called for that command.
 */
#include "dicom/net/RightsCheckerMiddleware.h"

#include "core/Log.h"
#include "dicom/net/NetworkSettings.h"
#include "dicom/net/StatusResponse.h"

// Each command maps to a mask of rights bits, and holding any one bit of the mask is enough.
// C-ECHO falls to 0 here because isAllowed lets it through before the mask is checked.
int RightsCheckerMiddleware::getRightType(T_DIMSE_Command command)
{
    switch (command) {
    case DIMSE_C_FIND_RQ: return AETitle::RightFind;
    case DIMSE_C_GET_RQ:
    case DIMSE_C_MOVE_RQ: return AETitle::RightGetMove;
    case DIMSE_C_STORE_RQ:
    case DIMSE_N_ACTION_RQ: return AETitle::RightStore;
    case DIMSE_N_SET_RQ:
    case DIMSE_N_CREATE_RQ: return AETitle::RightMwl;
    // Reading one workitem: whoever may search the worklists or performs
    // them.
    case DIMSE_N_GET_RQ: return AETitle::RightFind | AETitle::RightMwl;
    default: return 0;
    }
}

// The checks run in order. An upstream caller always passes. Without a record, the accept-unknown
// setting decides. A record equal to the enabled regional archive in address, port, title and type
// passes, whatever its rights. Any other record passes only if its type is DICOM_PEER and it has
// the rights.
bool RightsCheckerMiddleware::isAllowed(T_DIMSE_Command command, const Dicom::KnownCaller& caller)
{
    if (caller.kind == Dicom::CallerKind::Upstream)
        return true;
    if (!caller.record)
        return Dicom::NetworkSettings::acceptUnknown();
    // A configured record that is the upstream archive itself passes as well,
    // but only while the upstream archive is enabled.
    if (Dicom::NetworkSettings::regionalEnabled()) {
        const AETitle upstream = Dicom::NetworkSettings::regionalAeTitle();
        if (caller.record->address == upstream.address && caller.record->port == upstream.port
            && caller.record->aeTitle == upstream.aeTitle && caller.record->type == upstream.type)
            return true;
    }
    if (caller.record->type != DICOM_PEER)
        return false;
    if (command == DIMSE_C_ECHO_RQ)
        return true;
    // A mask of 0 refuses the command to every configured peer. N-GET passes with either the find
    // or the worklist bit.
    return (getRightType(command) & caller.record->rights) != 0;
}

Dicom::MiddlewareResult RightsCheckerMiddleware::processRequest(T_ASC_Association* association,
                                                                T_DIMSE_Message* message,
                                                                unsigned char presentationContextId,
                                                                int connectionId)
{
    const Dicom::CallingPeer peer = Dicom::callingPeer(association);
    const Dicom::KnownCaller caller = Dicom::findCaller(peer.aeTitle, peer.host);
    if (isAllowed(message->CommandField, caller))
        return Dicom::MiddlewareResult::Passed;

    LOG_WARN(LogRanks::dicomCore, connectionId)
        << " " << m_serverName << " command " << Dicom::getCommandName(message->CommandField)
        << " is not allowed for " << peer.aeTitle;
    // The refused command's data set is consumed before the answer is sent, so the association's
    // next read starts at the next message.
    Dicom::skipRequestDataSet(association, *message);
    const OFCondition sent = Dicom::sendStatusOnlyResponse(association, presentationContextId, *message,
                                                           Dicom::StatusRefusedNotAuthorized);
    // The send's condition becomes the association loop's condition, so the association ends only
    // if the refusal could not be sent.
    return Dicom::MiddlewareResult(true, sent);
}
