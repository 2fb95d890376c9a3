/*
 * Handles a unified procedure step N-SET. It checks the SOP Class, receives the data set and
 * builds a one-step worklist entry from the request's trimmed attributes.
 * `UPSResourceProcessor::update` then merges the non-empty values into the stored workitem. The
 * response never carries a data set. Its status is the refusal or warning set by `update`, or
 * Processing Failure when `update` fails without one.
 */
#include "dicom/worklist/HandlerNSetUPS.h"

#include "core/Log.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/worklist/CodeSequence.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UPSResourceProcessor.h"
#include "dicom/worklist/UpsDataSet.h"
#include "dicom/worklist/UpsRequest.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDateTime>

OFCondition HandlerNSetUPS::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                   unsigned char presentationContextId, int connectionNumber)
{
    const T_DIMSE_N_SetRQ& request = message->msg.NSetRQ;
    const char* const command = "N-Set";
    const auto respond = [&](unsigned short status) {
        T_DIMSE_Message response =
            Dicom::nServiceResponse(DIMSE_N_SET_RSP, request.MessageID, QString::fromLatin1(request.RequestedSOPClassUID),
                                    QString::fromLatin1(request.RequestedSOPInstanceUID), status);
        return UpsRequest::respond(association, presentationContextId, response, nullptr, command, connectionNumber);
    };

    LOG_TRACE(LogRanks::uwlService, connectionNumber)
        << "N-Set: execute request with SOP Class UID: " << request.RequestedSOPClassUID;
    // `acceptSopClass` is given the association and the whole message; a refusal is answered as
    // SOP Class Not Supported.
    if (!UpsRequest::acceptSopClass(association, *message, request.RequestedSOPClassUID, command, connectionNumber))
        return respond(DimseStatus::SopClassNotSupported);
    std::unique_ptr<DcmDataset> dataSet;
    // Unlike the MPPS handlers, a failed receive still gets a Processing Failure response.
    if (!UpsRequest::receiveDataSet(association, dataSet, command, connectionNumber))
        return respond(DimseStatus::ProcessingFailure);
    const QString uid = QString::fromLatin1(request.RequestedSOPInstanceUID);
    // The instance UID is checked only after the data set has been read; an empty UID is answered
    // as Invalid Object Instance.
    if (uid.isEmpty())
        return respond(DimseStatus::InvalidObjectInstance);

    const QString converter = characterSetConverter(*dataSet);
    // An absent element leaves `value` empty and trimming removes padding, so missing attributes
    // arrive empty and `update` skips them.
    const auto text = [&](const DcmTagKey& tag) {
        QString value;
        DcmDatasetParser::getElementValue(*dataSet, tag, value, converter);
        return value.trimmed();
    };
    UnifiedProceduresWorklist entry;
    // `update` does not merge study data; this value appears only in its failure log line.
    entry.studyInstanceUid = text(DCM_StudyInstanceUID);
    const CodeSequence procedureCode = parseCodeSequence(*dataSet, DCM_RequestedProcedureCodeSequence);
    entry.procedureCodeValue = procedureCode.codeValue;
    entry.procedureCodingSchemeVersion = procedureCode.codingSchemeVersion;
    entry.procedureCodingSchemeDesignator = procedureCode.codingSchemeDesignator;
    entry.procedureCodeMeaning = procedureCode.codeMeaning;

    UnifiedProcedureStep step;
    step.instanceUid = uid;
    step.transactionUid = text(DCM_TransactionUID);
    step.readinessState = text(DCM_InputReadinessState);
    step.priority = text(DCM_ScheduledProcedureStepPriority);
    step.stepDescription = text(DCM_ProcedureStepLabel);
    UpsDataSet::readPerformer(*dataSet, converter, step.performerName, step.performerOrganization);
    // The scheduled start date-time is split into the step's separate date and time fields.
    UpsDataSet::splitDateTime(text(DCM_ScheduledProcedureStepStartDateTime), step.startDate, step.startTime);
    // The stamp is taken at receipt and is never empty, so every merged N-SET refreshes the stored
    // update date and time.
    UpsDataSet::stampUpdate(step, QDateTime::currentDateTime());
    const CodeSequence workitemCode = parseCodeSequence(*dataSet, DCM_ScheduledWorkitemCodeSequence);
    step.codeValue = workitemCode.codeValue;
    step.codingSchemeVersion = workitemCode.codingSchemeVersion;
    step.codingSchemeDesignator = workitemCode.codingSchemeDesignator;
    step.codeMeaning = workitemCode.codeMeaning;
    step.status.clear(); // never taken from a request
    entry.addStep(step);

    unsigned short status = DimseStatus::Success;
    // `update` resets `status` to Success after its first check and may then set one refusal or
    // warning.
    if (UPSResourceProcessor::update(entry, status))
        return respond(DimseStatus::Success);
    // False with Success left in place means the database failed, which is answered as Processing
    // Failure.
    return respond(status != DimseStatus::Success ? status : DimseStatus::ProcessingFailure);
}
