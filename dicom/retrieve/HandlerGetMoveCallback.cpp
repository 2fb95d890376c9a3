#include "dicom/retrieve/HandlerGetMoveCallback.h"

#include "core/Log.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/retrieve/IGetMoveHandler.h"
#include "dicom/worklist/DimseStatus.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstring>

namespace HandlerGetMoveCallback {

namespace {

constexpr DIC_US statusSuccess = 0x0000;
constexpr DIC_US statusPending = 0xFF00;
constexpr DIC_US statusSubOperationsFailed = 0xB000;
constexpr unsigned int allCountFields = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS
                                        | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS
                                        | O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;

DIC_US clampCount(int count)
{
    return static_cast<DIC_US>(count < 0 ? 0 : (count > 0xFFFF ? 0xFFFF : count));
}

void fillCounts(GetMoveResponse& response, const GetMoveRequest* request, const IGetMoveHandler& handler)
{
    OFStandard::strlcpy(response.affectedSopClassUid, request->affectedSopClassUid,
                        sizeof(response.affectedSopClassUid));
    response.numberOfRemainingSubOperations = clampCount(handler.getNumRemainingOperations());
    response.numberOfCompletedSubOperations = clampCount(handler.getNumCompletedOperations());
    response.numberOfFailedSubOperations = clampCount(handler.getNumFailedOperations());
    response.numberOfWarningSubOperations = clampCount(handler.getNumWarningOperations());
    response.opts = allCountFields;
}

// The keys a retrieve selects by: the UIDs at the level, or at PATIENT level
// (Patient Root) the Patient ID.
QString selectionKeys(DcmDataset* identifier, QueryRetrieveLevels level)
{
    if (level != PatientLevel)
        return DcmDatasetParser::getUIDByQRLevel(identifier, level);
    OFString patientId;
    if (!identifier || identifier->findAndGetOFStringArray(DCM_PatientID, patientId).bad())
        return QString();
    return QString::fromUtf8(patientId.c_str());
}

bool isStudyRoot(const char* sopClassUid)
{
    return std::strcmp(sopClassUid, UID_MOVEStudyRootQueryRetrieveInformationModel) == 0 ||
           std::strcmp(sopClassUid, UID_GETStudyRootQueryRetrieveInformationModel) == 0;
}

} // namespace

GetMoveCallbackData::GetMoveCallbackData(IGetMoveHandler* retrieveHandler)
    : handler(retrieveHandler)
{
}

GetMoveCallbackData::~GetMoveCallbackData()
{
    delete handler;
}

GetMoveResponse getCGetCMoveCallback(bool cancelled, unsigned responseCount, GetMoveCallbackData* callbackData,
                                     const GetMoveRequest* request, DcmDataset* identifier, unsigned cancelStatus,
                                     unsigned failureStatus)
{
    GetMoveResponse response;
    IGetMoveHandler* handler = callbackData ? callbackData->handler : nullptr;
    response.messageIdBeingRespondedTo = request->messageId;

    if (cancelled) {
        // A cancelled retrieve tells the requester what was done before it
        // stopped: the counts belong in the cancel response.
        response.dimseStatus = static_cast<DIC_US>(cancelStatus);
        if (handler && handler->isInitialized()) {
            handler->cancel();
            fillCounts(response, request, *handler);
        }
        return response;
    }

    if (responseCount == 1) {
        const QueryRetrieveLevels level = DcmDatasetParser::getQueryRetrieveLevel(identifier);
        // The Study Root model has no PATIENT level, as its C-FIND says: such
        // a retrieve does not belong to the SOP class it came on.
        if (level == PatientLevel && isStudyRoot(request->affectedSopClassUid)) {
            LOG_WARN(LogRanks::dicomCore, -1) << "a Study Root retrieve at PATIENT level is refused";
            response.dimseStatus = DimseStatus::IdentifierDoesNotMatchSopClass;
            return response;
        }
        const QString value = selectionKeys(identifier, level);
        QStringList uids = value.split(QLatin1Char('\\'), Qt::KeepEmptyParts, Qt::CaseSensitive);
        // An empty Patient ID names no patient (patients without one among
        // them).
        if (level == PatientLevel)
            uids.removeAll(QString());
        if (!handler || !handler->initialize(level, uids, identifier)) {
            if (handler && handler->matchedNothing()) {
                response.dimseStatus = statusSuccess;
                fillCounts(response, request, *handler);
                return response;
            }
            const unsigned refusal = handler ? handler->getRefusalStatus() : 0;
            response.dimseStatus = static_cast<DIC_US>(refusal != 0 ? refusal : failureStatus);
            // Instances that were selected and cannot be sent are counted as
            // failed, so the requester does not read the failure as nothing
            // to do.
            if (handler && handler->getNumFailedOperations() > 0)
                fillCounts(response, request, *handler);
            return response;
        }
    }
    if (!handler) {
        response.dimseStatus = static_cast<DIC_US>(failureStatus);
        return response;
    }

    int result = 2;
    while (result == 2)
        result = handler->sendNextImage();

    if (result == 1) {
        // The final response carries the counts whatever its status: a peer
        // reads an absent count as 0 and would report nothing delivered.
        if (handler->getNumFailedOperations() == 0 && handler->getNumWarningOperations() == 0) {
            Log::trace(QStringLiteral(" Sending SUCCESS status"), LogRanks::dicomCore);
            response.dimseStatus = statusSuccess;
        } else {
            Log::trace(QStringLiteral(" Sending WARNING status"), LogRanks::dicomCore);
            response.dimseStatus = statusSubOperationsFailed;
        }
    } else {
        Log::trace(QStringLiteral(" Sending PENDING status"), LogRanks::dicomCore);
        response.dimseStatus = statusPending;
    }
    fillCounts(response, request, *handler);
    return response;
}

} // namespace HandlerGetMoveCallback
