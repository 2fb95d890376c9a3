/*
 * Builds, sends and receives the DIMSE messages of the N-services. nServiceResponse fills the
 * fields all response types share in a zeroed message. sendMessage sets the message's data set
 * type from whether a data set goes with it and then sends it. receiveDataSet reads the data set
 * that follows a command into memory and gives ownership to the caller. UIDs are copied into the
 * toolkit's fixed-size fields, cut to fit and terminated.
 */
#include "dicom/net/NServiceMessages.h"

#include <dcmtk/ofstd/ofstd.h>

namespace Dicom {

namespace {

// Each N-service message type keeps its data set type in its own union member, so the command
// field chooses which member is written.
void setDataSetType(T_DIMSE_Message& message, bool present)
{
    const T_DIMSE_DataSetType type = present ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    switch (message.CommandField) {
    case DIMSE_N_EVENT_REPORT_RQ: message.msg.NEventReportRQ.DataSetType = type; break;
    case DIMSE_N_EVENT_REPORT_RSP: message.msg.NEventReportRSP.DataSetType = type; break;
    case DIMSE_N_GET_RSP: message.msg.NGetRSP.DataSetType = type; break;
    case DIMSE_N_SET_RQ: message.msg.NSetRQ.DataSetType = type; break;
    case DIMSE_N_SET_RSP: message.msg.NSetRSP.DataSetType = type; break;
    case DIMSE_N_ACTION_RQ: message.msg.NActionRQ.DataSetType = type; break;
    case DIMSE_N_ACTION_RSP: message.msg.NActionRSP.DataSetType = type; break;
    case DIMSE_N_CREATE_RQ: message.msg.NCreateRQ.DataSetType = type; break;
    case DIMSE_N_CREATE_RSP: message.msg.NCreateRSP.DataSetType = type; break;
    // Any command not listed, such as a C-service message, is left with the data set type it
    // already had.
    default: break;
    }
}

// The fields every N-service response shares; `classOption` and
// `instanceOption` are the response type's flags for the optional UIDs.
template <typename Response>
void fillResponse(Response& response, DIC_US messageId, const QString& sopClass, const QString& sopInstance,
                  DIC_US status, unsigned int classOption, unsigned int instanceOption)
{
    response.MessageIDBeingRespondedTo = messageId;
    response.DimseStatus = status;
    response.DataSetType = DIMSE_DATASET_NULL;
    copyUid(response.AffectedSOPClassUID, sopClass);
    copyUid(response.AffectedSOPInstanceUID, sopInstance);
    // A UID's flag is set only when that UID is given; with a SOP class and an empty instance,
    // opts holds classOption alone.
    response.opts = (sopClass.isEmpty() ? 0 : classOption) | (sopInstance.isEmpty() ? 0 : instanceOption);
}

} // namespace

T_DIMSE_Message nServiceResponse(T_DIMSE_Command responseCommand, DIC_US messageId, const QString& sopClass,
                                 const QString& sopInstance, DIC_US status, DIC_US actionTypeId)
{
    T_DIMSE_Message message;
    // Zeroing clears every union member and opts, so fields a response type does not fill read as
    // zero.
    memset(&message, 0, sizeof(message));
    message.CommandField = responseCommand;
    switch (responseCommand) {
    case DIMSE_N_CREATE_RSP:
        fillResponse(message.msg.NCreateRSP, messageId, sopClass, sopInstance, status, O_NCREATE_AFFECTEDSOPCLASSUID,
                     O_NCREATE_AFFECTEDSOPINSTANCEUID);
        break;
    case DIMSE_N_SET_RSP:
        fillResponse(message.msg.NSetRSP, messageId, sopClass, sopInstance, status, O_NSET_AFFECTEDSOPCLASSUID,
                     O_NSET_AFFECTEDSOPINSTANCEUID);
        break;
    case DIMSE_N_GET_RSP:
        fillResponse(message.msg.NGetRSP, messageId, sopClass, sopInstance, status, O_NGET_AFFECTEDSOPCLASSUID,
                     O_NGET_AFFECTEDSOPINSTANCEUID);
        break;
    case DIMSE_N_ACTION_RSP:
        fillResponse(message.msg.NActionRSP, messageId, sopClass, sopInstance, status, O_NACTION_AFFECTEDSOPCLASSUID,
                     O_NACTION_AFFECTEDSOPINSTANCEUID);
        message.msg.NActionRSP.ActionTypeID = actionTypeId;
        message.msg.NActionRSP.opts |= O_NACTION_ACTIONTYPEID;
        break;
    case DIMSE_N_EVENT_REPORT_RSP:
        fillResponse(message.msg.NEventReportRSP, messageId, sopClass, sopInstance, status,
                     O_NEVENTREPORT_AFFECTEDSOPCLASSUID, O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID);
        break;
    // Any other command yields a message with only its command field set.
    default: break;
    }
    return message;
}

OFCondition receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet)
{
    T_ASC_PresentationContextID presentationContextId = 0;
    DcmDataset* received = nullptr;
    // The read blocks with a time-out argument of 0, and no progress callback or callback data is
    // passed.
    const OFCondition condition = DIMSE_receiveDataSetInMemory(association, DIMSE_BLOCKING, 0,
                                                               &presentationContextId, &received, nullptr, nullptr);
    // Ownership passes to the caller whatever the condition, so anything the toolkit handed back
    // is freed through dataSet.
    dataSet.reset(received);
    // A good read that delivered no data set is turned into DIMSE_NULLKEY, so callers can test the
    // condition alone.
    if (condition.good() && !dataSet)
        return DIMSE_NULLKEY;
    return condition;
}

OFCondition sendMessage(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                        T_DIMSE_Message& message, DcmDataset* dataSet)
{
    // The data set type is set on every send, so it always matches whether dataSet is null.
    setDataSetType(message, dataSet != nullptr);
    return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &message, nullptr, dataSet, nullptr,
                                            nullptr);
}

void copyUid(char (&field)[DIC_UI_LEN + 1], const QString& uid)
{
    // The Latin-1 buffer lives until the end of this statement, which is long enough for the copy.
    copyUid(field, uid.toLatin1().constData());
}

void copyUid(char (&field)[DIC_UI_LEN + 1], const char* uid)
{
    // strlcpy copies at most 64 characters into the 65-byte field and always terminates it; a null
    // uid gives an empty field.
    OFStandard::strlcpy(field, uid ? uid : "", sizeof(field));
}

} // namespace Dicom
