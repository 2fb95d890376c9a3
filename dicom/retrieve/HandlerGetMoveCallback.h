#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

class DcmDataset;
class IGetMoveHandler;

// The response sequence shared by C-GET and C-MOVE: the toolkit's provider
// calls back once per response, and each call drives the retrieve handler one
// sub-operation further.
namespace HandlerGetMoveCallback {

// Handed to the toolkit's provider; owns the retrieve handler, which goes
// (with its records and upstream registrations) when the provider returns.
struct GetMoveCallbackData
{
    explicit GetMoveCallbackData(IGetMoveHandler* handler);
    ~GetMoveCallbackData();
    GetMoveCallbackData(const GetMoveCallbackData&) = delete;
    GetMoveCallbackData& operator=(const GetMoveCallbackData&) = delete;

    IGetMoveHandler* handler;
};

// The part of the C-GET and C-MOVE requests the callback reads.
struct GetMoveRequest
{
    DIC_US messageId = 0;
    DIC_UI affectedSopClassUid = {};
};

// The fields of a C-GET or C-MOVE response (both have this layout).
struct GetMoveResponse
{
    DIC_US messageIdBeingRespondedTo = 0;
    DIC_UI affectedSopClassUid = {};
    T_DIMSE_DataSetType dataSetType = DIMSE_DATASET_NULL;
    DIC_US dimseStatus = 0;
    DIC_US numberOfRemainingSubOperations = 0;
    DIC_US numberOfCompletedSubOperations = 0;
    DIC_US numberOfFailedSubOperations = 0;
    DIC_US numberOfWarningSubOperations = 0;
    unsigned int opts = 0;
};

constexpr DIC_US statusCancel = 0xFE00;
constexpr DIC_US statusFailure = 0xC000;

GetMoveResponse getCGetCMoveCallback(bool cancelled, unsigned responseCount, GetMoveCallbackData* callbackData,
                                     const GetMoveRequest* request, DcmDataset* identifier, unsigned cancelStatus,
                                     unsigned failureStatus);

// Copies a response into the toolkit's C-GET or C-MOVE response.
template <typename Response>
void copyResponse(const GetMoveResponse& from, Response* to)
{
    to->MessageIDBeingRespondedTo = from.messageIdBeingRespondedTo;
    OFStandard::strlcpy(to->AffectedSOPClassUID, from.affectedSopClassUid, sizeof(to->AffectedSOPClassUID));
    to->DataSetType = from.dataSetType;
    to->DimseStatus = from.dimseStatus;
    to->NumberOfRemainingSubOperations = from.numberOfRemainingSubOperations;
    to->NumberOfCompletedSubOperations = from.numberOfCompletedSubOperations;
    to->NumberOfFailedSubOperations = from.numberOfFailedSubOperations;
    to->NumberOfWarningSubOperations = from.numberOfWarningSubOperations;
    to->opts = from.opts;
}

template <typename Request>
GetMoveRequest requestOf(const Request* request)
{
    GetMoveRequest common;
    common.messageId = request->MessageID;
    OFStandard::strlcpy(common.affectedSopClassUid, request->AffectedSOPClassUID, sizeof(common.affectedSopClassUid));
    return common;
}

// The body of the toolkit's C-GET and C-MOVE provider callbacks: one more
// response of the sequence, with the statuses both services use.
template <typename Request, typename Response>
void answer(void* callbackData, OFBool cancelled, Request* request, DcmDataset* identifier, int responseCount,
            Response* response)
{
    const GetMoveRequest common = requestOf(request);
    copyResponse(getCGetCMoveCallback(cancelled, static_cast<unsigned>(responseCount),
                                      static_cast<GetMoveCallbackData*>(callbackData), &common, identifier,
                                      statusCancel, statusFailure),
                 response);
}

} // namespace HandlerGetMoveCallback
