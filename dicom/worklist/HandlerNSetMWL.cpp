/*
 * Handles a modality performed procedure step N-SET. `perform` reads the data set and opens a
 * transaction on a fresh connection. It then loads the performed step, writes the reported status
 * conditionally, mirrors it onto the linked scheduled step and records the HL7 event, all before
 * committing. The worklist status event is raised only after a successful commit. Each path sets
 * the shared `status` and `statusDetail` and ends in `send`, which drops the connection before
 * answering. `refuseFinal` builds the answer for a step that is no longer IN PROGRESS.
 */
#include "dicom/worklist/HandlerNSetMWL.h"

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

#include <exception>
#include <memory>

namespace {

// Passed to MppsRequest so its log lines name this command.
const char* const command = "N-Set";
// Sent as the Error Comment when a closed step is refused.
const char* const finalComment = "Performed Procedure Step Object may no longer be updated";

// The performed step reports "IN PROGRESS" with a blank; the worklist keeps
// its open state as "IN_PROGRESS", and a step stored with any other spelling
// would no longer count as open (and could be cleaned up while the modality
// is still working on it).
QString scheduledStepStatus(const QString& reported)
{
    // This is an exact comparison on the value the caller has already trimmed. "IN PROGRESS"
    // becomes "IN_PROGRESS"; COMPLETED and DISCONTINUED pass through unchanged.
    if (reported == QLatin1String("IN PROGRESS"))
        return QStringLiteral("IN_PROGRESS");
    return reported;
}

} // namespace

OFCondition HandlerNSetMWL::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                   unsigned char presentationContextId, int connectionNumber)
{
    // `handle` only forwards to `perform`.
    return perform(association, message, presentationContextId, connectionNumber);
}

OFCondition HandlerNSetMWL::perform(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionNumber)
{
    const T_DIMSE_N_SetRQ& request = message->msg.NSetRQ;
    auto connection = QSharedPointer<SqlConnection>::create();
    std::unique_ptr<DcmDataset> dataSet;
    // A failed receive returns its condition without sending any response.
    const OFCondition received = MppsRequest::receiveDataSet(association, dataSet, command, connectionNumber);
    if (received.bad())
        return received;

    // `send` and `refuseFinal` read these by reference, so each exit sets them before calling
    // `send`.
    unsigned short status = DimseStatus::Success;
    std::unique_ptr<DcmDataset> statusDetail;

    const auto send = [&] {
        connection.reset(); // rolls back whatever was not committed
        T_DIMSE_Message response =
            Dicom::nServiceResponse(DIMSE_N_SET_RSP, request.MessageID, QString::fromLatin1(request.RequestedSOPClassUID),
                                    QString::fromLatin1(request.RequestedSOPInstanceUID), status);
        return MppsRequest::respond(association, presentationContextId, response, command, connectionNumber,
                                    statusDetail.get());
    };
    // Answers Processing Failure with an Error Comment in the status detail; it is used both
    // before and after the conditional status write.
    const auto refuseFinal = [&](const Mpps& mpps) {
        LOG_WARN(LogRanks::mwlService, connectionNumber)
            << "N-Set: MPPS " << mpps.sopInstanceUid << " is " << mpps.status << " and may no longer be updated";
        status = DimseStatus::ProcessingFailure;
        statusDetail = std::make_unique<DcmDataset>();
        statusDetail->putAndInsertString(DCM_ErrorComment, finalComment);
        return send();
    };

    // Failing either to open the connection or to start the transaction is answered as a
    // processing failure.
    if (!connection->isOpen() || !connection->startTransaction()) {
        LOG_ERROR(LogRanks::mwlService, connectionNumber) << "N-Set: Cannot open transaction in DB";
        status = DimseStatus::ProcessingFailure;
        return send();
    }
    QSharedPointer<Mpps> mpps;
    // A false result is a database failure, answered as Processing Failure. A true result with a
    // null `mpps` means no such step, answered as No Such Object Instance.
    if (!MppsDAO::get(QString::fromLatin1(request.RequestedSOPInstanceUID), mpps, connection)) {
        LOG_WARN(LogRanks::mwlService, connectionNumber)
            << "N-SET: cannot get MPPS by RequestedSOPInstanceUID. Status will not be updated";
        status = DimseStatus::ProcessingFailure;
        return send();
    }
    if (!mpps) {
        status = DimseStatus::NoSuchObjectInstance;
        return send();
    }
    // Only a step that is still IN PROGRESS may change. A COMPLETED or DISCONTINUED step is
    // refused before the request's attributes are read.
    if (mpps->status != MppsRequest::inProgress)
        return refuseFinal(*mpps);

    try {
        // The converter follows the request's character set and is used for every text read below.
        const QString converter = characterSetConverter(*dataSet);
        QString reported;
        // Without a status the request only adds to the performed step (its
        // series, for one); nothing here keeps those, and the step stays open.
        if (DcmDatasetParser::getElementValue(*dataSet, DCM_PerformedProcedureStepStatus, reported, converter).bad())
            return send();
        // Trimming first means that padding such as "COMPLETED " still passes the exact
        // comparisons in `isKnownStatus` and `scheduledStepStatus`.
        reported = reported.trimmed();
        // A value outside the three standard ones gets Invalid Attribute Value, with the status
        // tag named in the Attribute Identifier List.
        if (!MppsRequest::isKnownStatus(reported)) {
            LOG_WARN(LogRanks::mwlService, connectionNumber)
                << "N-Set: unknown Performed Procedure Step Status " << reported;
            status = DimseStatus::InvalidAttributeValue;
            statusDetail = MppsRequest::invalidAttribute(DCM_PerformedProcedureStepStatus);
            return send();
        }
        bool open = false;
        // A false result is a database failure. `open` reports whether the step was still open
        // when the write ran, so a concurrent final report is noticed here.
        if (!MppsDAO::updateOpenStatus(mpps->id, reported, open, connection)) {
            status = DimseStatus::ProcessingFailure;
            return send();
        }
        if (!open) {
            // Another report ended the step since it was read.
            MppsDAO::get(mpps->sopInstanceUid, mpps, connection);
            return refuseFinal(*mpps);
        }
        // This runs only for a performed step linked to a scheduled step. For example, the
        // reported "IN PROGRESS" is stored there as "IN_PROGRESS".
        if (mpps->hasScheduledStep()
            && !MWLDAO::updateScheduledStepStatus(mpps->scheduledProcedureStepId, scheduledStepStatus(reported),
                                                  connection)) {
            status = DimseStatus::ProcessingFailure;
            return send();
        }
        QString stationTitle;
        // The station title is optional; if it is absent the title stays empty and the read result
        // is ignored.
        DcmDatasetParser::getElementValue(*dataSet, DCM_PerformedStationAETitle, stationTitle, converter);
        // The HL7 event is written on the same connection, so it commits or rolls back with the
        // status writes; its result is not checked.
        hl7::createMppsEvent(static_cast<unsigned long long>(mpps->requestedProcedureId), reported, stationTitle,
                             connection);
        // A failed commit is answered as Processing Failure, and `send` then drops the connection.
        if (!connection->commitTransaction()) {
            LOG_ERROR(LogRanks::mwlService, connectionNumber) << "N-Set: Cannot commit transaction in DB";
            status = DimseStatus::ProcessingFailure;
            return send();
        }
        QString accessionNumber;
        // The event needs a non-empty accession number. A failed lookup only skips the event; the
        // answer stays Success.
        if (MppsDAO::getAccessionNumberByScheduledProceduresWorklistID(mpps->requestedProcedureId, accessionNumber,
                                                                      connection)
            && !accessionNumber.isEmpty())
            emit EventSource::getInstance()->sendEvent(
                MwlStatusChangedEvent(accessionNumber, mpps->studyUid, reported));
    } catch (const std::exception& e) {
        // An exception rolls back an open transaction explicitly and falls through to the final
        // `send` with Processing Failure.
        LOG_ERROR(LogRanks::mwlService, connectionNumber) << "N-Set: Exception: " << e.what();
        if (connection && connection->inTransaction())
            connection->rollbackTransaction();
        status = DimseStatus::ProcessingFailure;
    }
    // This is the Success exit, and also the exit after an exception.
    return send();
}
