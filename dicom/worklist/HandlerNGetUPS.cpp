/*
 * Answers a unified procedure step N-GET by sending back the stored workitem's data set. Any data
 * set sent with the request is dropped first. The requested SOP Class must match the push SOP
 * class, and the workitem is then looked up by its SOP Instance UID through UPSResourceProcessor.
 * Every exit goes through the `respond` lambda, which echoes the message ID and both UIDs with the
 * chosen status. Only the success path attaches a data set.
 */
#include "dicom/worklist/HandlerNGetUPS.h"

#include "core/Log.h"
#include "database/archive/DicomValuesHolder.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/net/StatusResponse.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UPSResourceProcessor.h"
#include "dicom/worklist/UpsDataSet.h"
#include "dicom/worklist/UpsRequest.h"

#include <memory>

OFCondition HandlerNGetUPS::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                   unsigned char presentationContextId, int connectionNumber)
{
    const T_DIMSE_N_GetRQ& request = message->msg.NGetRQ;
    // Refusals pass a null data set, so they are sent as a bare N-GET response; `request` is
    // captured by reference and is read only when a response is built.
    const auto respond = [&](unsigned short status, DcmDataset* dataSet) {
        T_DIMSE_Message response =
            Dicom::nServiceResponse(DIMSE_N_GET_RSP, request.MessageID, QString::fromLatin1(request.RequestedSOPClassUID),
                                    QString::fromLatin1(request.RequestedSOPInstanceUID), status);
        return UpsRequest::respond(association, presentationContextId, response, dataSet, "N-Get", connectionNumber);
    };

    // An N-GET carries no data set; one sent anyway is dropped.
    Dicom::skipRequestDataSet(association, *message);
    if (strcmp(request.RequestedSOPClassUID, UpsDataSet::pushSopClass) != 0) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Get: requested SOP Class UID is not supported: " << request.RequestedSOPClassUID;
        return respond(DimseStatus::SopClassNotSupported, nullptr);
    }
    const QString uid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    if (uid.isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Get: cannot receive SOP Instance UID";
        return respond(DimseStatus::UpsUnknownInstance, nullptr);
    }
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, uid);
    QVector<UnifiedProceduresWorklist> found;
    // No total is requested, the limit is the largest int and the offset is 0. A failed query and
    // an empty result both get the same unknown-instance answer.
    if (!UPSResourceProcessor::retrieve(keys, found, nullptr, true, 0x7fffffff, 0) || found.isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Get: can't find UPS with Instance UID: " << uid;
        return respond(DimseStatus::UpsUnknownInstance, nullptr);
    }
    // The found entries go through `UpsDataSet::statesToWire` before the data set is filled, and
    // only the first entry is sent.
    UpsDataSet::statesToWire(found);
    DcmDataset* filled = nullptr;
    DcmDatasetParser::fillResponseDataset(&filled, found.first());
    // The unique_ptr takes ownership of the filled data set, so it is deleted after `respond`
    // returns. A null `filled` would be sent as Success without a data set.
    std::unique_ptr<DcmDataset> dataSet(filled);
    return respond(DimseStatus::Success, dataSet.get());
}
