#include "dicom/worklist/MppsRequest.h"

#include "core/Log.h"
#include "dicom/net/NServiceMessages.h"

namespace MppsRequest {

OFCondition receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet, const char* command,
                           int connectionNumber)
{
    const OFCondition received = Dicom::receiveDataSet(association, dataSet);
    if (received.bad())
        LOG_ERROR(LogRanks::mwlService, connectionNumber) << command << ": cannot receive data set";
    return received;
}

OFCondition respond(T_ASC_Association* association, unsigned char presentationContextId, T_DIMSE_Message& response,
                    const char* command, int connectionNumber)
{
    const OFCondition sent = Dicom::sendMessage(association, presentationContextId, response, nullptr);
    if (sent.bad())
        LOG_ERROR(LogRanks::mwlService, connectionNumber) << command << ": cannot send data set";
    return sent;
}

} // namespace MppsRequest
