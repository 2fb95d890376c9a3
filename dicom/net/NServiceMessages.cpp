#include "dicom/net/NServiceMessages.h"

#include <dcmtk/ofstd/ofstd.h>

namespace Dicom {

namespace {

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
    default: break;
    }
}

} // namespace

OFCondition receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet)
{
    T_ASC_PresentationContextID presentationContextId = 0;
    DcmDataset* received = nullptr;
    const OFCondition condition = DIMSE_receiveDataSetInMemory(association, DIMSE_BLOCKING, 0,
                                                               &presentationContextId, &received, nullptr, nullptr);
    dataSet.reset(received);
    if (condition.good() && !dataSet)
        return DIMSE_NULLKEY;
    return condition;
}

OFCondition sendMessage(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                        T_DIMSE_Message& message, DcmDataset* dataSet)
{
    setDataSetType(message, dataSet != nullptr);
    return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &message, nullptr, dataSet, nullptr,
                                            nullptr);
}

void copyUid(char (&field)[DIC_UI_LEN + 1], const QString& uid)
{
    copyUid(field, uid.toLatin1().constData());
}

void copyUid(char (&field)[DIC_UI_LEN + 1], const char* uid)
{
    OFStandard::strlcpy(field, uid ? uid : "", sizeof(field));
}

} // namespace Dicom
