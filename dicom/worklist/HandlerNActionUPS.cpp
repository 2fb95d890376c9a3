/*
 * Answers N-ACTION requests on unified procedure steps. handle accepts the SOP class, checks in
 * the database that the workitem exists and dispatches on the Action Type ID to the change-state
 * or the cancel path. Each path reads the request data set itself and replies once through send,
 * which echoes the message ID, SOP class and instance UIDs and the action type. A refusal made
 * before a path is chosen skips the unread data set first. State changes and cancellations go
 * through UPSResourceProcessor, stored steps are read through DAOFacade and the claiming performer
 * is recorded through UWLDAO.
 */
#include "dicom/worklist/HandlerNActionUPS.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/worklist/UWLDAO.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/net/RequestMiddleware.h"
#include "dicom/net/StatusResponse.h"
#include "dicom/worklist/CodeSequence.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UPSResourceProcessor.h"
#include "dicom/worklist/UpsCancelNotice.h"
#include "dicom/worklist/UpsDataSet.h"
#include "dicom/worklist/UpsRequest.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <memory>

namespace {

// Action Type ID values that handle's switch dispatches on; any other value is refused with
// NoSuchActionType.
constexpr DIC_US changeUpsState = 1;
constexpr DIC_US requestUpsCancel = 2;
// Filler for the reason and contact fields of a cancel answer, which copies no text from the
// request.
const char* const notIndicated = "Not indicated";
const char* const command = "N-Action";
const QString inProgress = QStringLiteral("IN_PROGRESS");

// Every N-ACTION reply of this file is built here, refusals included, so each one echoes the
// request's message ID, SOP class and instance UIDs and its Action Type ID.
T_DIMSE_Message prepareMessage(const T_DIMSE_N_ActionRQ& request, unsigned short status)
{
    return Dicom::nServiceResponse(DIMSE_N_ACTION_RSP, request.MessageID,
                                   QString::fromLatin1(request.RequestedSOPClassUID),
                                   QString::fromLatin1(request.RequestedSOPInstanceUID), status, request.ActionTypeID);
}

OFCondition send(T_ASC_Association* association, unsigned char presentationContextId,
                 const T_DIMSE_N_ActionRQ& request, unsigned short status, DcmDataset* dataSet, int connectionNumber)
{
    T_DIMSE_Message response = prepareMessage(request, status);
    return UpsRequest::respond(association, presentationContextId, response, dataSet, command, connectionNumber);
}

// The answer to a cancel request: the workitem's code as it was before.
std::unique_ptr<DcmDataset> cancelAnswer(const UnifiedProcedureStep& before)
{
    // findOrCreateSequenceItem with position -2 appends a new item in DCMTK. If that fails, the
    // answer goes out without the code sequence but still carries the three text fields.
    auto dataSet = std::make_unique<DcmDataset>();
    dataSet->putAndInsertString(DCM_ReasonForCancellation, notIndicated);
    dataSet->putAndInsertString(DCM_ContactURI, notIndicated);
    DcmItem* item = nullptr;
    if (dataSet->findOrCreateSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, item, -2).good()
        && item) {
        // The values come from the stored step as it was read before any change, so the answer
        // reports the code the step had, not the one the request may set.
        item->putAndInsertString(DCM_CodeValue, before.codeValue.toUtf8().constData());
        item->putAndInsertString(DCM_CodeMeaning, before.codeMeaning.toUtf8().constData());
        item->putAndInsertString(DCM_CodingSchemeDesignator, before.codingSchemeDesignator.toUtf8().constData());
        item->putAndInsertString(DCM_CodingSchemeVersion, before.codingSchemeVersion.toUtf8().constData());
    }
    dataSet->putAndInsertString(DCM_ContactDisplayName, notIndicated);
    return dataSet;
}

OFCondition processChangeUpsStateRequest(T_ASC_Association* association, const T_DIMSE_N_ActionRQ& request,
                                         unsigned char presentationContextId, int connectionNumber)
{
    // Every reply on this path carries no data set.
    const auto answer = [&](unsigned short status) {
        return send(association, presentationContextId, request, status, nullptr, connectionNumber);
    };
    const QString uid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    std::unique_ptr<DcmDataset> dataSet;
    if (!UpsRequest::receiveDataSet(association, dataSet, command, connectionNumber))
        return answer(DimseStatus::ProcessingFailure);
    const QString converter = characterSetConverter(*dataSet);
    QString transactionUid;
    DcmDatasetParser::getElementValue(*dataSet, DCM_TransactionUID, transactionUid, converter);
    transactionUid = transactionUid.trimmed();
    // A Transaction UID made only of spaces counts as absent after trimming. It is refused as a
    // wrong Transaction UID rather than as a missing attribute.
    if (transactionUid.isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot find Transaction UID";
        return answer(DimseStatus::UpsWrongTransactionUid);
    }
    QString state;
    // Only an absent Procedure Step State is a missing attribute; a present but unrecognized value
    // is handled by the mapping below.
    if (DcmDatasetParser::getElementValue(*dataSet, DCM_ProcedureStepState, state, converter).bad()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot find Procedure Step State";
        return answer(DimseStatus::MissingAttribute);
    }
    // stateFromWire gives the stored spelling of the wire value. An empty result marks a state it
    // does not know, which is refused as an invalid value.
    const QString stored = UpsDataSet::stateFromWire(state.trimmed());
    if (stored.isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Action: unknown Procedure Step State: " << state.trimmed();
        return answer(DimseStatus::InvalidAttributeValue);
    }
    unsigned short status = DimseStatus::Success;
    // changeState may set its own refusal status. When it fails but leaves status at Success, the
    // reply becomes ProcessingFailure, so a failed change never answers Success.
    if (!UPSResourceProcessor::changeState(uid, stored, transactionUid, status)) {
        if (status == DimseStatus::Success) {
            LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: can't update UPS with UID: " << uid;
            status = DimseStatus::ProcessingFailure;
        }
        return answer(status);
    }
    // The claimant is the performer that cancel requests are told to.
    if (stored == inProgress) {
        const Dicom::CallingPeer peer = Dicom::callingPeer(association);
        // A failure to record the performer is only logged. The state change has already
        // succeeded, so the reply still carries its status.
        if (!UWLDAO::setPerformingAe(uid, transactionUid, peer.aeTitle, peer.host))
            LOG_ERROR(LogRanks::uwlService, connectionNumber)
                << "N-Action: cannot record the performer of UPS with UID: " << uid;
    }
    return answer(status);
}

OFCondition processCancelUpsRequest(T_ASC_Association* association, const T_DIMSE_N_ActionRQ& request,
                                    unsigned char presentationContextId, int connectionNumber)
{
    // Replies take an optional data set; the cancel answer is passed only once the stored step has
    // been found.
    const auto answer = [&](unsigned short status, DcmDataset* dataSet) {
        return send(association, presentationContextId, request, status, dataSet, connectionNumber);
    };
    const QString uid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    std::unique_ptr<DcmDataset> dataSet;
    if (!UpsRequest::receiveDataSet(association, dataSet, command, connectionNumber))
        return answer(DimseStatus::ProcessingFailure, nullptr);
    QString current;
    // An empty stored status counts as a failed read too.
    if (!DAOFacade::selectUnifiedStepStatus(uid, current) || current.isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot receive UPS from database";
        return answer(DimseStatus::ProcessingFailure, nullptr);
    }

    const QString converter = characterSetConverter(*dataSet);
    // An absent attribute reads as an empty string, which makes complete false instead of refusing
    // the request.
    const auto text = [&](const DcmTagKey& tag) {
        QString value;
        DcmDatasetParser::getElementValue(*dataSet, tag, value, converter);
        return value.trimmed();
    };
    const QString reason = text(DCM_ReasonForCancellation);
    const QString contactUri = text(DCM_ContactURI);
    const QString contactName = text(DCM_ContactDisplayName);
    const CodeSequence code = parseCodeSequence(*dataSet, DCM_ProcedureStepDiscontinuationReasonCodeSequence);
    // complete needs all three text fields to be non-empty and a code sequence whose parse reports
    // four values. Only then is the stored discontinuation code replaced after a cancel.
    const bool complete =
        !reason.isEmpty() && !contactUri.isEmpty() && !contactName.isEmpty() && code.valueCount == 4;

    UnifiedProcedureStep before;
    if (!DAOFacade::findUnifiedStep(uid, before)) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot find UPS with UID: " << uid;
        return answer(DimseStatus::UpsUnknownInstance, nullptr);
    }
    // Built from the step as stored before cancelState runs, so it reflects the pre-cancel code.
    const std::unique_ptr<DcmDataset> cancelData = cancelAnswer(before);

    // A step in progress is its performer's to end: the performer is told
    // of the request, and the step stays as it is.
    if (current == inProgress) {
        // Success here means only that the performer was told; this path leaves the step's state
        // untouched.
        const unsigned short status =
            UpsCancelNotice::tellPerformer(uid, *dataSet, connectionNumber) ? DimseStatus::Success
                                                                           : DimseStatus::UpsPerformerUnreachable;
        return answer(status, cancelData.get());
    }

    unsigned short status = DimseStatus::Success;
    // If the cancel fails and leaves status at Success, the reply is ProcessingFailure with no
    // data. If it fails with a status of its own, that status is sent back with the cancel answer.
    const bool canceled = UPSResourceProcessor::cancelState(uid, status);
    if (!canceled)
        return status == DimseStatus::Success ? answer(DimseStatus::ProcessingFailure, nullptr)
                                              : answer(status, cancelData.get());
    // The code is replaced only when the cancel went through with status still at Success and the
    // request was complete. For example, a request without a Contact URI cancels the step but
    // keeps its stored code.
    if (status == DimseStatus::Success && complete) {
        if (!DAOFacade::updateUnifiedStepCodeSequence(uid, code.codeValue, code.codingSchemeDesignator,
                                                      code.codingSchemeVersion, code.codeMeaning)) {
            LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot change code sequence";
            return answer(DimseStatus::ProcessingFailure, nullptr);
        }
    }
    return answer(status, cancelData.get());
}

} // namespace

OFCondition HandlerNActionUPS::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                      unsigned char presentationContextId, int connectionNumber)
{
    // The data set of the request, if any, is still unread on the association at this point.
    const T_DIMSE_N_ActionRQ& request = message->msg.NActionRQ;
    // A refused SOP class is answered at once through send, before the database is consulted.
    if (!UpsRequest::acceptSopClass(association, *message, request.RequestedSOPClassUID, command, connectionNumber))
        return send(association, presentationContextId, request, DimseStatus::SopClassNotSupported, nullptr,
                    connectionNumber);
    // A refusal before the data set was read still reads it, so the
    // association goes on with the next command.
    const auto refuse = [&](unsigned short status) {
        Dicom::skipRequestDataSet(association, *message);
        return send(association, presentationContextId, request, status, nullptr, connectionNumber);
    };
    const QString uid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    bool exists = false;
    // A database error and a missing workitem are kept apart: the first gives ProcessingFailure,
    // the second UpsUnknownInstance.
    if (!DAOFacade::isUnifiedStepExists(uid, exists)) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot receive UPS from database";
        return refuse(DimseStatus::ProcessingFailure);
    }
    if (!exists) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Action: UPS with SOP Instance UID: " << uid << " is not exist";
        return refuse(DimseStatus::UpsUnknownInstance);
    }
    // The existence check above runs for both action types, so each path starts with a workitem
    // that was present at dispatch.
    switch (request.ActionTypeID) {
    case changeUpsState: return processChangeUpsStateRequest(association, request, presentationContextId, connectionNumber);
    case requestUpsCancel: return processCancelUpsRequest(association, request, presentationContextId, connectionNumber);
    default:
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: received ActionType ID is not supported. "
                                                          << "Received ActionType ID: " << request.ActionTypeID;
        return refuse(DimseStatus::NoSuchActionType);
    }
}
