/*
 * Decides whether a DIMSE request carries a data set, reads that data set off the association so
 * it is dropped, and answers any request with a bare status. requestHasDataSet reads the
 * DataSetType field of the request's own message variant, and skipRequestDataSet uses it so
 * nothing is read for a command without a data set. sendStatusOnlyResponse hands C-services to the
 * toolkit's per-service send functions. N-services go through a local builder that fills the
 * response union itself. Commands with no matching response give DIMSE_BADCOMMANDTYPE.
 */
#include "dicom/net/StatusResponse.h"

namespace Dicom {

bool requestHasDataSet(const T_DIMSE_Message& request)
{
    // Commands not listed, every response and any unknown code among them, keep DIMSE_DATASET_NULL
    // and so report no data set.
    T_DIMSE_DataSetType type = DIMSE_DATASET_NULL;
    switch (request.CommandField) {
    case DIMSE_C_STORE_RQ: type = request.msg.CStoreRQ.DataSetType; break;
    case DIMSE_C_FIND_RQ: type = request.msg.CFindRQ.DataSetType; break;
    case DIMSE_C_GET_RQ: type = request.msg.CGetRQ.DataSetType; break;
    case DIMSE_C_MOVE_RQ: type = request.msg.CMoveRQ.DataSetType; break;
    case DIMSE_C_ECHO_RQ: type = request.msg.CEchoRQ.DataSetType; break;
    case DIMSE_C_CANCEL_RQ: type = request.msg.CCancelRQ.DataSetType; break;
    case DIMSE_N_EVENT_REPORT_RQ: type = request.msg.NEventReportRQ.DataSetType; break;
    case DIMSE_N_GET_RQ: type = request.msg.NGetRQ.DataSetType; break;
    case DIMSE_N_SET_RQ: type = request.msg.NSetRQ.DataSetType; break;
    case DIMSE_N_ACTION_RQ: type = request.msg.NActionRQ.DataSetType; break;
    case DIMSE_N_CREATE_RQ: type = request.msg.NCreateRQ.DataSetType; break;
    case DIMSE_N_DELETE_RQ: type = request.msg.NDeleteRQ.DataSetType; break;
    default: break;
    }
    return type != DIMSE_DATASET_NULL;
}

void skipRequestDataSet(T_ASC_Association* association, const T_DIMSE_Message& request)
{
    if (!requestHasDataSet(request))
        return;
    // The byte and PDV counts are outputs of the toolkit call and are not used afterwards; the
    // returned condition is not checked either, so a failed read ends the call silently.
    DIC_UL bytesRead = 0;
    DIC_UL pdvCount = 0;
    DIMSE_ignoreDataSet(association, DIMSE_BLOCKING, 0, &bytesRead, &pdvCount);
}

namespace {

// Fits any N response struct with these three fields; the null data set type tells the peer that
// only the command follows.
template <typename Response>
void setStatusOnly(Response& response, DIC_US messageId, DIC_US status)
{
    response.MessageIDBeingRespondedTo = messageId;
    response.DimseStatus = status;
    response.DataSetType = DIMSE_DATASET_NULL;
}

// N-service response: the matching response code, the request's message ID,
// the status and no data set; no optional fields.
OFCondition sendNResponse(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                          T_DIMSE_Command responseCode, DIC_US messageId, DIC_US status)
{
    T_DIMSE_Message response;
    // Zeroing clears every optional field and its presence flag, so the only values set are the
    // command field and those from setStatusOnly.
    memset(&response, 0, sizeof(response));
    response.CommandField = responseCode;
    switch (responseCode) {
    case DIMSE_N_EVENT_REPORT_RSP: setStatusOnly(response.msg.NEventReportRSP, messageId, status); break;
    case DIMSE_N_GET_RSP: setStatusOnly(response.msg.NGetRSP, messageId, status); break;
    case DIMSE_N_SET_RSP: setStatusOnly(response.msg.NSetRSP, messageId, status); break;
    case DIMSE_N_ACTION_RSP: setStatusOnly(response.msg.NActionRSP, messageId, status); break;
    case DIMSE_N_CREATE_RSP: setStatusOnly(response.msg.NCreateRSP, messageId, status); break;
    case DIMSE_N_DELETE_RSP: setStatusOnly(response.msg.NDeleteRSP, messageId, status); break;
    // A code that is not an N response sends nothing.
    default: return DIMSE_BADCOMMANDTYPE;
    }
    // The nulls attach no data set and register no progress callback.
    return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &response, nullptr, nullptr,
                                            nullptr, nullptr);
}

} // namespace

OFCondition sendStatusOnlyResponse(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                                   T_DIMSE_Message& request, DIC_US status)
{
    // C-services use the toolkit's dedicated send functions, which take the request itself; for
    // example, status 0x0122 with a C-FIND request answers with a C-FIND response carrying 0x0122.
    switch (request.CommandField) {
    case DIMSE_C_ECHO_RQ:
        return DIMSE_sendEchoResponse(association, presentationContextId, &request.msg.CEchoRQ, status, nullptr);
    case DIMSE_C_STORE_RQ: {
        T_DIMSE_C_StoreRSP response;
        // Each C response is zeroed so that every field except the status starts empty before the
        // toolkit call.
        memset(&response, 0, sizeof(response));
        response.DimseStatus = status;
        return DIMSE_sendStoreResponse(association, presentationContextId, &request.msg.CStoreRQ, &response,
                                       nullptr);
    }
    case DIMSE_C_FIND_RQ: {
        T_DIMSE_C_FindRSP response;
        memset(&response, 0, sizeof(response));
        response.DimseStatus = status;
        return DIMSE_sendFindResponse(association, presentationContextId, &request.msg.CFindRQ, &response, nullptr,
                                      nullptr);
    }
    case DIMSE_C_GET_RQ: {
        T_DIMSE_C_GetRSP response;
        memset(&response, 0, sizeof(response));
        response.DimseStatus = status;
        return DIMSE_sendGetResponse(association, presentationContextId, &request.msg.CGetRQ, &response, nullptr,
                                     nullptr);
    }
    case DIMSE_C_MOVE_RQ: {
        T_DIMSE_C_MoveRSP response;
        memset(&response, 0, sizeof(response));
        response.DimseStatus = status;
        return DIMSE_sendMoveResponse(association, presentationContextId, &request.msg.CMoveRQ, &response, nullptr,
                                      nullptr);
    }
    // Each N request keeps its message ID in its own variant, so the ID is picked per case and
    // passed to the builder explicitly.
    case DIMSE_N_EVENT_REPORT_RQ:
        return sendNResponse(association, presentationContextId, DIMSE_N_EVENT_REPORT_RSP,
                             request.msg.NEventReportRQ.MessageID, status);
    case DIMSE_N_GET_RQ:
        return sendNResponse(association, presentationContextId, DIMSE_N_GET_RSP, request.msg.NGetRQ.MessageID,
                             status);
    case DIMSE_N_SET_RQ:
        return sendNResponse(association, presentationContextId, DIMSE_N_SET_RSP, request.msg.NSetRQ.MessageID,
                             status);
    case DIMSE_N_ACTION_RQ:
        return sendNResponse(association, presentationContextId, DIMSE_N_ACTION_RSP,
                             request.msg.NActionRQ.MessageID, status);
    case DIMSE_N_CREATE_RQ:
        return sendNResponse(association, presentationContextId, DIMSE_N_CREATE_RSP,
                             request.msg.NCreateRQ.MessageID, status);
    case DIMSE_N_DELETE_RQ:
        return sendNResponse(association, presentationContextId, DIMSE_N_DELETE_RSP,
                             request.msg.NDeleteRQ.MessageID, status);
    // C-CANCEL, every response and unknown codes land here without sending anything.
    default: return DIMSE_BADCOMMANDTYPE;
    }
}

} // namespace Dicom
