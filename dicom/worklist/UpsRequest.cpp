/*
 * Holds the three steps the UPS handlers share: checking the SOP class, receiving the request's
 * data set and sending the response. Each step logs its failure under the handler's command name
 * and connection number, and leaves the choice of DIMSE status to the caller.
 */
#include "dicom/worklist/UpsRequest.h"

#include "core/Log.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/net/StatusResponse.h"
#include "dicom/worklist/UpsDataSet.h"

#include <cstring>

namespace UpsRequest {

bool acceptSopClass(T_ASC_Association* association, const T_DIMSE_Message& message, const char* sopClass,
                    const char* command, int connectionNumber)
{
    // Exact, case-sensitive comparison; `sopClass` must be a non-null, NUL-terminated UID.
    if (strcmp(sopClass, UpsDataSet::pushSopClass) == 0)
        return true;
    LOG_ERROR(LogRanks::uwlService, connectionNumber)
        << command << ": requested SOP Class UID is not supported: " << sopClass;
    // Without this read, the unread data set would be taken as the next message on the
    // association.
    Dicom::skipRequestDataSet(association, message);
    return false;
}

bool receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet, const char* command,
                    int connectionNumber)
{
    const OFCondition received = Dicom::receiveDataSet(association, dataSet);
    if (received.good())
        return true;
    LOG_ERROR(LogRanks::uwlService, connectionNumber)
        << command << ": cannot receive dataset. Error: " << received.text();
    return false;
}

OFCondition respond(T_ASC_Association* association, unsigned char presentationContextId, T_DIMSE_Message& response,
                    DcmDataset* dataSet, const char* command, int connectionNumber)
{
    // The response goes out exactly as the caller built it; nothing here sets its status or IDs.
    const OFCondition sent = Dicom::sendMessage(association, presentationContextId, response, dataSet);
    if (sent.bad())
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << " " << command << ": cannot send error response. Error: " << sent.text();
    return sent;
}

} // namespace UpsRequest
