/*
 * Holds the helpers both MPPS handlers share: the standard status values, receiving the request
 * data set, sending the response with an optional status detail, and building an Attribute
 * Identifier List detail. Failures are logged under the worklist service with the caller's command
 * name and returned unchanged.
 */
#include "dicom/worklist/MppsRequest.h"

#include "core/Log.h"
#include "dicom/net/NServiceMessages.h"

#include <dcmtk/dcmdata/dcdeftag.h>

namespace MppsRequest {

// This is spelled with a blank as the standard has it, unlike the scheduled step's "IN_PROGRESS".
const QString inProgress = QStringLiteral("IN PROGRESS");

bool isKnownStatus(const QString& status)
{
    // The comparison is exact and case-sensitive, so "completed" is unknown; callers trim the
    // value first.
    return status == inProgress || status == QLatin1String("COMPLETED") || status == QLatin1String("DISCONTINUED");
}

OFCondition receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet, const char* command,
                           int connectionNumber)
{
    const OFCondition received = Dicom::receiveDataSet(association, dataSet);
    if (received.bad())
        LOG_ERROR(LogRanks::mwlService, connectionNumber) << command << ": cannot receive data set";
    return received;
}

OFCondition respond(T_ASC_Association* association, unsigned char presentationContextId, T_DIMSE_Message& response,
                    const char* command, int connectionNumber, DcmDataset* statusDetail)
{
    // The detail goes into dcmtk's status detail argument with no data object. Without a detail
    // the plain send helper is used.
    const OFCondition sent = statusDetail ? DIMSE_sendMessageUsingMemoryData(association, presentationContextId,
                                                                             &response, statusDetail, nullptr,
                                                                             nullptr, nullptr)
                                          : Dicom::sendMessage(association, presentationContextId, response, nullptr);
    if (sent.bad())
        LOG_ERROR(LogRanks::mwlService, connectionNumber) << command << ": cannot send data set";
    return sent;
}

std::unique_ptr<DcmDataset> invalidAttribute(const DcmTagKey& tag)
{
    auto detail = std::make_unique<DcmDataset>();
    // For example, HandlerNSetMWL passes the Performed Procedure Step Status tag when it refuses a
    // value.
    detail->putAndInsertTagKey(DCM_AttributeIdentifierList, tag);
    return detail;
}

} // namespace MppsRequest
