/*
 * Records a modality performed procedure step from an N-CREATE request. perform receives the data
 * set and checks the first Scheduled Step Attributes item and the created status. It then works in
 * one transaction on a single SqlConnection: it resolves the scheduled step, refuses a duplicate
 * SOP instance, inserts the Mpps row, moves the scheduled step to IN_PROGRESS, copies the start
 * date-time and records the HL7 event. Each stage runs only while status is still Success, so the
 * first refusal decides the reply. Once the data set has been received, one N-CREATE response is
 * sent whatever the outcome.
 */
#include "dicom/worklist/HandlerNCreateMWL.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/MppsDAO.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/worklist/CodeSequence.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/MppsRequest.h"
#include "events/EventSource.h"
#include "events/MwlStatusChangedEvent.h"
#include "hl7/service/Hl7Hooks.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <memory>

namespace {

const char* const command = "N-Create";
// The worklist's own spelling of an open scheduled step.
const QString stepInProgress = QStringLiteral("IN_PROGRESS");

// The attributes of the first Scheduled Step Attributes item, in the order
// they are checked.
struct ItemAttribute
{
    DcmTagKey tag;
    // Used only in log messages.
    const char* name;
};
// The order matters: readItem fills values[i] from the i-th entry. perform therefore reads the
// step ID from values[0], the procedure ID from values[1], the study UID from values[2] and the
// accession number from values[3].
const ItemAttribute itemAttributes[] = {
    {DCM_ScheduledProcedureStepID, "DCM_ScheduledProcedureStepID"},
    {DCM_RequestedProcedureID, "DCM_RequestedProcedureID"},
    {DCM_StudyInstanceUID, "DCM_StudyInstanceUID"},
    {DCM_AccessionNumber, "DCM_AccessionNumber"},
};

// Reads the four item values into `values`; the status of the first
// attribute that is absent, or empty where a value is required, else
// success. Only the study needs a value: a modality that reports a patient
// typed in by hand (an unscheduled step) sends the step, procedure and
// accession attributes empty.
unsigned short readItem(DcmItem& item, QString (&values)[4], int connectionNumber)
{
    // Stops at the first failing attribute and leaves the later slots empty. For example, an item
    // without a Requested Procedure ID returns MissingAttribute with only values[0] filled.
    for (int i = 0; i < 4; ++i) {
        DcmElement* element = nullptr;
        if (item.findAndGetElement(itemAttributes[i].tag, element, OFFalse).bad() || !element) {
            LOG_WARN(LogRanks::mwlService, connectionNumber)
                << "N-Create: cannot get " << itemAttributes[i].name << " tag";
            return DimseStatus::MissingAttribute;
        }
        OFString text;
        // getOFStringArray joins every value of a multi-valued element into one
        // backslash-separated string.
        element->getOFStringArray(text);
        if (text.empty() && itemAttributes[i].tag == DCM_StudyInstanceUID) {
            LOG_WARN(LogRanks::mwlService, connectionNumber)
                << "N-Create: " << itemAttributes[i].name << " tag is empty";
            return DimseStatus::MissingAttributeValue;
        }
        values[i] = QString::fromLatin1(text.c_str()).trimmed();
    }
    return DimseStatus::Success;
}

// A performed step starts IN PROGRESS: the status must be given, and given
// so. A refused value is named in `statusDetail`.
unsigned short readCreatedStatus(DcmDataset& dataSet, std::unique_ptr<DcmDataset>& statusDetail,
                                 int connectionNumber)
{
    DcmElement* element = nullptr;
    if (dataSet.findAndGetElement(DCM_PerformedProcedureStepStatus, element, OFFalse).bad() || !element) {
        LOG_WARN(LogRanks::mwlService, connectionNumber) << "N-Create: cannot get DCM_PerformedProcedureStepStatus tag";
        return DimseStatus::MissingAttribute;
    }
    OFString text;
    element->getOFStringArray(text);
    const QString created = QString::fromLatin1(text.c_str()).trimmed();
    if (created.isEmpty()) {
        LOG_WARN(LogRanks::mwlService, connectionNumber) << "N-Create: DCM_PerformedProcedureStepStatus tag is empty";
        return DimseStatus::MissingAttributeValue;
    }
    // The trimmed text must equal MppsRequest::inProgress exactly, so a value that differs only in
    // case is still refused.
    if (created != MppsRequest::inProgress) {
        LOG_WARN(LogRanks::mwlService, connectionNumber)
            << "N-Create: a performed procedure step is created IN PROGRESS, not " << created;
        // Only this refusal fills statusDetail, which perform passes on to the response.
        statusDetail = MppsRequest::invalidAttribute(DCM_PerformedProcedureStepStatus);
        return DimseStatus::InvalidAttributeValue;
    }
    return DimseStatus::Success;
}

// The scheduled step is named by its row ID. An empty ID is an unscheduled
// step; an ID that names no step of the worklist (another system's, or one
// removed meanwhile) is kept as unscheduled too, so the modality's report is
// not lost, and logged. False only when the worklist cannot be read.
bool scheduledStepId(const QString& text, int& stepId, QSharedPointer<SqlConnection> connection,
                     int connectionNumber)
{
    // Starting at noStep means every unscheduled outcome below simply returns true.
    stepId = Mpps::noStep;
    if (text.isEmpty())
        return true;
    bool numeric = false;
    // Worked example: "17" parses to 17 and is looked up. "abc", "0" or "-3" skip the lookup and
    // are logged as unscheduled.
    const int id = text.toInt(&numeric);
    ScheduledProcedureStep step;
    if (numeric && id > 0) {
        // Only a failed read of the worklist fails the request; a read that finds no such step
        // falls through to the check below.
        if (!MWLDAO::findScheduledStep(id, step, connection))
            return false;
        // A step is taken only when the row read back carries the requested ID.
        if (step.id == id) {
            stepId = id;
            return true;
        }
    }
    LOG_WARN(LogRanks::mwlService, connectionNumber)
        << "N-Create: Scheduled Procedure Step ID " << text << " names no scheduled step; kept as unscheduled";
    return true;
}

} // namespace

OFCondition HandlerNCreateMWL::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                      unsigned char presentationContextId, int connectionNumber)
{
    return perform(association, message, presentationContextId, connectionNumber);
}

OFCondition HandlerNCreateMWL::perform(T_ASC_Association* association, T_DIMSE_Message* message,
                                       unsigned char presentationContextId, int connectionNumber)
{
    const T_DIMSE_N_CreateRQ& request = message->msg.NCreateRQ;
    std::unique_ptr<DcmDataset> dataSet;
    // When the receive fails, its condition is returned and no N-CREATE response is sent.
    const OFCondition received = MppsRequest::receiveDataSet(association, dataSet, command, connectionNumber);
    if (received.bad())
        return received;

    unsigned short status = DimseStatus::Success;

    QString values[4];
    DcmItem* item = nullptr;
    // Only item 0 of the sequence is read. A missing sequence or item gives NoSuchAttribute.
    if (dataSet->findAndGetSequenceItem(DCM_ScheduledStepAttributesSequence, item, 0).bad() || !item)
        status = DimseStatus::NoSuchAttribute;
    else
        status = readItem(*item, values, connectionNumber);
    std::unique_ptr<DcmDataset> statusDetail;
    if (status == DimseStatus::Success)
        status = readCreatedStatus(*dataSet, statusDetail, connectionNumber);
    int stepId = Mpps::noStep;
    // toInt gives 0 for an empty or non-numeric ID, such as the empty attribute of an unscheduled
    // step.
    int requestedProcedureId = values[1].toInt();
    const QString& studyUid = values[2];
    const QString& accessionNumber = values[3];

    QString sopInstanceUid = QString::fromLatin1(request.AffectedSOPInstanceUID);
    // A generated UID is the one stored in the Mpps row and reported in the response.
    if (sopInstanceUid.isEmpty())
        DcmDatasetParser::generateUID(sopInstanceUid, InstanceUidLevel);

    // One connection serves every read and write below, so they all share the transaction.
    auto connection = QSharedPointer<SqlConnection>::create();
    bool transactionOpen = false;
    if (status == DimseStatus::Success) {
        // The transaction is opened only when every data set check passed. Otherwise the reply
        // carries the check's status and the database is not written.
        transactionOpen = connection->isOpen() && connection->startTransaction();
        if (!transactionOpen) {
            LOG_ERROR(LogRanks::mwlService, connectionNumber) << "N-Create: Cannot open transaction in DB";
            status = DimseStatus::ProcessingFailure;
        }
    }
    if (transactionOpen) {
        QSharedPointer<Mpps> existing;
        if (!scheduledStepId(values[0], stepId, connection, connectionNumber)) {
            status = DimseStatus::ProcessingFailure;
        } else if (!MppsDAO::get(sopInstanceUid, existing, connection)) {
            status = DimseStatus::ProcessingFailure;
        } else if (existing) {
            LOG_WARN(LogRanks::mwlService, connectionNumber) << "N-Create error: duplicate sop instance";
            status = DimseStatus::DuplicateSopInstance;
        } else {
            // An unscheduled step belongs to no requested procedure either.
            if (stepId == Mpps::noStep)
                requestedProcedureId = 0;
            auto mpps = QSharedPointer<Mpps>::create();
            mpps->sopInstanceUid = sopInstanceUid;
            mpps->requestedProcedureId = requestedProcedureId;
            mpps->scheduledProcedureStepId = stepId;
            mpps->studyUid = studyUid;
            mpps->status = MppsRequest::inProgress;
            if (!MppsDAO::insert(mpps, connection)) {
                LOG_WARN(LogRanks::mwlService, connectionNumber) << "N-Create: cannot insert MPPS";
                status = DimseStatus::ProcessingFailure;
            } else if (mpps->hasScheduledStep()
                       && !MWLDAO::updateScheduledStepStatus(stepId, stepInProgress, connection)) {
                LOG_WARN(LogRanks::mwlService, connectionNumber) << "N-Create: failed update status for step "
                                                                 << stepId;
                status = DimseStatus::ProcessingFailure;
            }
        }
        // Runs only when the insert and the step update succeeded; after any refusal inside the
        // transaction, nothing is committed.
        if (status == DimseStatus::Success) {
            const QString converter = characterSetConverter(*dataSet);
            QString stationTitle;
            DcmDatasetParser::getElementValue(*dataSet, DCM_PerformedStationAETitle, stationTitle, converter);
            QString startDateTime;
            // The start date-time is copied only for a scheduled step, and only when the request
            // carries it.
            if (stepId != Mpps::noStep
                && DcmDatasetParser::getElementValue(*dataSet, DCM_PerformedProcedureStepStartDateTime,
                                                     startDateTime, converter)
                       .good())
                MWLDAO::updateScheduledStepStartDateTime(stepId, startDateTime, connection);
            // The HL7 event needs a positive procedure ID, and an unscheduled step had its ID set
            // to 0 above.
            if (requestedProcedureId > 0)
                hl7::createMppsEvent(static_cast<unsigned long long>(requestedProcedureId), stepInProgress,
                                     stationTitle, connection);
            if (!connection->commitTransaction()) {
                LOG_ERROR(LogRanks::mwlService, connectionNumber) << "N-Create: Cannot commit transaction in DB";
                status = DimseStatus::ProcessingFailure;
            } else {
                // Sent after the commit, so listeners never see a status that the database rolled
                // back.
                emit EventSource::getInstance()->sendEvent(
                    MwlStatusChangedEvent(accessionNumber, studyUid, stepInProgress));
            }
        }
    }
    // Anything not committed is rolled back when the connection goes back.
    connection.reset();

    // The reply carries the instance UID, which may have been generated, and for an invalid
    // created status, the detail naming the attribute.
    T_DIMSE_Message response = Dicom::nServiceResponse(
        DIMSE_N_CREATE_RSP, request.MessageID, QString::fromLatin1(request.AffectedSOPClassUID), sopInstanceUid, status);
    return MppsRequest::respond(association, presentationContextId, response, command, connectionNumber,
                                statusDetail.get());
}
