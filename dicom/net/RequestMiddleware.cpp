/*
 * Gives each middleware its server name for log lines and supplies two helpers that the chain's
 * steps share: a display name for each DIMSE command code, and the calling AE title and address
 * read from an association's parameters.
 */
#include "dicom/net/RequestMiddleware.h"

#include <dcmtk/dcmnet/assoc.h>

#include <utility>

namespace Dicom {

RequestMiddleware::RequestMiddleware(QString serverName) : m_serverName(std::move(serverName)) {}

const char* getCommandName(T_DIMSE_Command command)
{
    switch (command) {
    case DIMSE_NOTHING: return "nothing";
    case DIMSE_C_STORE_RQ: return "C-Store request";
    case DIMSE_C_STORE_RSP: return "C-Store response";
    case DIMSE_C_GET_RQ: return "C-Get request";
    case DIMSE_C_GET_RSP: return "C-Get response";
    case DIMSE_C_FIND_RQ: return "C-Find request";
    case DIMSE_C_FIND_RSP: return "C-Find response";
    case DIMSE_C_MOVE_RQ: return "C-Move request";
    case DIMSE_C_MOVE_RSP: return "C-Move response";
    case DIMSE_C_ECHO_RQ: return "C-Echo request";
    case DIMSE_C_ECHO_RSP: return "C-Echo response";
    case DIMSE_C_CANCEL_RQ: return "C-Cansel request";
    case DIMSE_N_EVENT_REPORT_RQ: return "N-Event-report request";
    case DIMSE_N_EVENT_REPORT_RSP: return "N-Event-report response";
    case DIMSE_N_GET_RQ: return "N-Get request";
    case DIMSE_N_GET_RSP: return "N-Get response";
    case DIMSE_N_SET_RQ: return "N-Set request";
    case DIMSE_N_SET_RSP: return "N-Set response";
    case DIMSE_N_ACTION_RQ: return "N-Action request";
    case DIMSE_N_ACTION_RSP: return "N-Action response";
    case DIMSE_N_CREATE_RQ: return "N-Create request";
    case DIMSE_N_CREATE_RSP: return "N-Create response";
    case DIMSE_N_DELETE_RQ: return "N-Delete request";
    case DIMSE_N_DELETE_RSP: return "N-Delete response";
    }
    // A code outside the switch gets the same text as DIMSE_NOTHING, so a log line always receives
    // a valid string.
    return "nothing";
}

CallingPeer callingPeer(T_ASC_Association* association)
{
    CallingPeer peer;
    // With no association or no parameters, the peer comes back with both fields empty.
    if (!association || !association->params)
        return peer;
    // Seventeen bytes hold a 16-character AE title and its terminator. The buffers start zeroed,
    // so the text is terminated even if the call writes nothing.
    char callingTitle[17] = {};
    char calledTitle[17] = {};
    ASC_getAPTitles(association->params, callingTitle, sizeof(callingTitle), calledTitle, sizeof(calledTitle),
                    nullptr, 0);
    peer.aeTitle = QString::fromLocal8Bit(callingTitle);
    // With reverse look-ups switched off this is the numeric IP address.
    peer.host = QString::fromLatin1(association->params->DULparams.callingPresentationAddress);
    return peer;
}

} // namespace Dicom
