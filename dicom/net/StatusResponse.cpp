#include "dicom/net/StatusResponse.h"

namespace Dicom {

bool requestHasDataSet(const T_DIMSE_Message& request)
{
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
    DIC_UL bytesRead = 0;
    DIC_UL pdvCount = 0;
    DIMSE_ignoreDataSet(association, DIMSE_BLOCKING, 0, &bytesRead, &pdvCount);
}

namespace {

// N-service response: the matching response code, the request's message ID,
// the status and no data set; no optional fields.
OFCondition sendNResponse(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                          T_DIMSE_Command responseCode, DIC_US messageId, DIC_US status)
{
    T_DIMSE_Message response;
    memset(&response, 0, sizeof(response));
    response.CommandField = responseCode;
    switch (responseCode) {
    case DIMSE_N_EVENT_REPORT_RSP:
        response.msg.NEventReportRSP.MessageIDBeingRespondedTo = messageId;
        response.msg.NEventReportRSP.DimseStatus = status;
        response.msg.NEventReportRSP.DataSetType = DIMSE_DATASET_NULL;
        break;
    case DIMSE_N_GET_RSP:
        response.msg.NGetRSP.MessageIDBeingRespondedTo = messageId;
        response.msg.NGetRSP.DimseStatus = status;
        response.msg.NGetRSP.DataSetType = DIMSE_DATASET_NULL;
        break;
    case DIMSE_N_SET_RSP:
        response.msg.NSetRSP.MessageIDBeingRespondedTo = messageId;
        response.msg.NSetRSP.DimseStatus = status;
        response.msg.NSetRSP.DataSetType = DIMSE_DATASET_NULL;
        break;
    case DIMSE_N_ACTION_RSP:
        response.msg.NActionRSP.MessageIDBeingRespondedTo = messageId;
        response.msg.NActionRSP.DimseStatus = status;
        response.msg.NActionRSP.DataSetType = DIMSE_DATASET_NULL;
        break;
    case DIMSE_N_CREATE_RSP:
        response.msg.NCreateRSP.MessageIDBeingRespondedTo = messageId;
        response.msg.NCreateRSP.DimseStatus = status;
        response.msg.NCreateRSP.DataSetType = DIMSE_DATASET_NULL;
        break;
    case DIMSE_N_DELETE_RSP:
        response.msg.NDeleteRSP.MessageIDBeingRespondedTo = messageId;
        response.msg.NDeleteRSP.DimseStatus = status;
        response.msg.NDeleteRSP.DataSetType = DIMSE_DATASET_NULL;
        break;
    default: return DIMSE_BADCOMMANDTYPE;
    }
    return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &response, nullptr, nullptr,
                                            nullptr, nullptr);
}

} // namespace

OFCondition sendStatusOnlyResponse(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                                   T_DIMSE_Message& request, DIC_US status)
{
    switch (request.CommandField) {
    case DIMSE_C_ECHO_RQ:
        return DIMSE_sendEchoResponse(association, presentationContextId, &request.msg.CEchoRQ, status, nullptr);
    case DIMSE_C_STORE_RQ: {
        T_DIMSE_C_StoreRSP response;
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
    default: return DIMSE_BADCOMMANDTYPE;
    }
}

} // namespace Dicom
