/*
 * Creates a unified procedure step workitem from an N-CREATE request. handle accepts the SOP
 * class, receives the data set and reads two fixed lists of required attributes through
 * readRequired, stopping at the first refusal. It then reads the human performer and the two code
 * sequences. The values are copied into a UnifiedProceduresWorklist entry holding one
 * UnifiedProcedureStep, which UPSResourceProcessor::create stores. Every outcome is answered
 * through respond, with no data set.
 */
#include "dicom/worklist/HandlerNCreateUPS.h"

#include "core/Log.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/DicomTextCodec.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/worklist/CodeSequence.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UPSResourceProcessor.h"
#include "dicom/worklist/UpsDataSet.h"
#include "dicom/worklist/UpsRequest.h"

#include <dcmtk/dcmdata/dcdeftag.h>

namespace {

const char* const command = "N-Create";

// One required attribute: its tag, the name used in log messages, and the value read into it.
struct Required
{
    DcmTagKey tag;
    const char* name;
    QString value;
    // The standard places it in the item of the Referenced Request
    // Sequence; it is taken from there when the data set has none of its own.
    bool inRequest;
};

// Reads each attribute in order; the condition of the first absent one.
OFCondition readRequired(DcmDataset& dataSet, DcmItem* request, const QString& converter, Required* begin,
                         Required* end, int connectionNumber)
{
    // Attributes after the first failing one are left unread, with their values empty.
    for (Required* attribute = begin; attribute != end; ++attribute) {
        OFCondition read = DcmDatasetParser::getElementValue(dataSet, attribute->tag, attribute->value, converter);
        // The fallback applies only when the top-level read failed, the attribute may live in the
        // request item, and such an item exists. For example, a Requested Procedure ID absent from
        // the data set but present in the first Referenced Request Sequence item is taken from
        // that item.
        if (read.bad() && attribute->inRequest && request) {
            const char* text = nullptr;
            read = request->findAndGetString(attribute->tag, text, OFFalse);
            if (read.good())
                attribute->value = DicomTextCodec::convertTagValueToUnicode(text ? text : "", converter, "");
        }
        if (read.bad()) {
            LOG_ERROR(LogRanks::uwlService, connectionNumber)
                << "N-Create: cannot acquire " << attribute->name << ". Error: " << read.text();
            return read;
        }
    }
    return EC_Normal;
}

} // namespace

OFCondition HandlerNCreateUPS::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                      unsigned char presentationContextId, int connectionNumber)
{
    const T_DIMSE_N_CreateRQ& request = message->msg.NCreateRQ;
    QString sopInstanceUid = QString::fromLatin1(request.AffectedSOPInstanceUID);

    // Captures sopInstanceUid by reference, so a UID generated further down is the one reported in
    // the response.
    const auto respond = [&](unsigned short status) {
        T_DIMSE_Message response = Dicom::nServiceResponse(
            DIMSE_N_CREATE_RSP, request.MessageID, QString::fromLatin1(request.AffectedSOPClassUID), sopInstanceUid,
            status);
        return UpsRequest::respond(association, presentationContextId, response, nullptr, command, connectionNumber);
    };

    if (!UpsRequest::acceptSopClass(association, *message, request.AffectedSOPClassUID, command, connectionNumber))
        return respond(DimseStatus::SopClassNotSupported);
    std::unique_ptr<DcmDataset> dataSet;
    if (!UpsRequest::receiveDataSet(association, dataSet, command, connectionNumber))
        return respond(DimseStatus::ProcessingFailure);

    const QString converter = characterSetConverter(*dataSet);
    DcmItem* requestItem = nullptr;
    // Only the first item is used; without one, the fallback in readRequired is off.
    if (dataSet->findAndGetSequenceItem(DCM_ReferencedRequestSequence, requestItem, 0).bad())
        requestItem = nullptr;

    // A refusal is answered on the association, which goes on with the
    // peer's next command.
    Required step[] = {
        {DCM_ScheduledProcedureStepPriority, "Step Priority", {}, false},
        {DCM_InputReadinessState, "Input Readiness State", {}, false},
        {DCM_ProcedureStepLabel, "Procedure Step Label", {}, false},
        {DCM_WorklistLabel, "Worklist Label", {}, false},
        {DCM_ScheduledProcedureStepStartDateTime, "Start DateTime", {}, false},
        {DCM_RequestedProcedureID, "Requested Procedure ID", {}, true},
        {DCM_TransactionUID, "Transaction UID", {}, false},
    };
    // Any failure in this list is answered as MissingAttribute, whatever the read condition was.
    if (readRequired(*dataSet, requestItem, converter, std::begin(step), std::end(step), connectionNumber).bad())
        return respond(DimseStatus::MissingAttribute);
    // The Transaction UID must be present but blank. A data set without it has already failed
    // above as missing, while one with a value is refused here.
    if (!step[6].value.trimmed().isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Create: Transaction UID must be empty";
        return respond(DimseStatus::ProcessingFailure);
    }
    Required procedure[] = {
        {DCM_RequestedProcedureDescription, "Requested Procedure Description", {}, true},
        {DCM_PatientID, "Patient ID", {}, false},
        {DCM_PatientName, "Patient Name", {}, false},
        {DCM_PatientBirthDate, "Patient Birthday", {}, false},
        {DCM_PatientSex, "Patient Sex", {}, false},
        {DCM_AdmissionID, "Admission ID", {}, false},
        {DCM_StudyInstanceUID, "Study Instance UID", {}, true},
        {DCM_AccessionNumber, "Accession Number", {}, true},
        {DCM_ProcedureStepState, "Procedure Step State", {}, false},
    };
    if (readRequired(*dataSet, requestItem, converter, std::begin(procedure), std::end(procedure), connectionNumber)
            .bad())
        return respond(DimseStatus::MissingAttribute);
    // Compared after trimming and with case; for example, "scheduled" or "IN PROGRESS" is refused
    // with UpsNotScheduled.
    const QString state = procedure[8].value.trimmed();
    if (state != QLatin1String("SCHEDULED")) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Create: when UPS creating, the state must be SCHEDULED. Actual state: " << state;
        return respond(DimseStatus::UpsNotScheduled);
    }
    QString performerName;
    QString performerOrganization;
    const OFCondition read = UpsDataSet::readPerformer(*dataSet, converter, performerName, performerOrganization);
    if (read.bad()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Create: cannot acquire Scheduled Human Performers Sequence. Error: " << read.text();
        return respond(DimseStatus::MissingAttribute);
    }

    // Neither code sequence is checked, so an absent one does not refuse the request.
    const CodeSequence workitemCode = parseCodeSequence(*dataSet, DCM_ScheduledWorkitemCodeSequence);
    const CodeSequence procedureCode = parseCodeSequence(*dataSet, DCM_RequestedProcedureCodeSequence);
    // The generated UID is stored as the step's instance UID and, through the captured reference,
    // sent back in the response.
    if (sopInstanceUid.isEmpty())
        DcmDatasetParser::generateUID(sopInstanceUid, InstanceUidLevel);

    UnifiedProceduresWorklist entry;
    entry.patientId = procedure[1].value;
    entry.patientName = procedure[2].value;
    entry.patientBirthDate = procedure[3].value;
    entry.patientSex = procedure[4].value;
    entry.studyInstanceUid = procedure[6].value;
    entry.setAccessionNumber(procedure[7].value);
    entry.setAdmissionId(procedure[5].value);
    entry.procedureDescription = procedure[0].value;
    entry.procedureCodeValue = procedureCode.codeValue;
    entry.procedureCodingSchemeVersion = procedureCode.codingSchemeVersion;
    entry.procedureCodingSchemeDesignator = procedureCode.codingSchemeDesignator;
    entry.procedureCodeMeaning = procedureCode.codeMeaning;

    UnifiedProcedureStep upsStep;
    upsStep.readinessState = step[1].value;
    upsStep.instanceUid = sopInstanceUid;
    upsStep.status = state;
    upsStep.priority = step[0].value;
    upsStep.stepDescription = step[2].value;
    upsStep.performerName = performerName;
    upsStep.performerOrganization = performerOrganization;
    // Fills the stored start date and time from the Start DateTime read into step[4].
    UpsDataSet::splitDateTime(step[4].value, upsStep.startDate, upsStep.startTime);
    upsStep.codeValue = workitemCode.codeValue;
    upsStep.codingSchemeVersion = workitemCode.codingSchemeVersion;
    upsStep.codingSchemeDesignator = workitemCode.codingSchemeDesignator;
    upsStep.codeMeaning = workitemCode.codeMeaning;
    entry.addStep(upsStep);

    // Nothing has been written before this call, so a failure here leaves no partial workitem from
    // this handler.
    if (!UPSResourceProcessor::create(entry)) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Create: cannot create UWL";
        return respond(DimseStatus::ProcessingFailure);
    }
    return respond(DimseStatus::Success);
}
