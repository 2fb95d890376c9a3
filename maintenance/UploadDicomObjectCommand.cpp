/*
 * Sends one instance to the upstream archive by C-STORE and maps the result to a maintenance
 * status. execute builds the request from the record's UIDs and takes an association keyed by the
 * data set's transfer syntax, either the series' shared one or a private one. It then finds an
 * accepted presentation context and sends with a bounded wait for the response. Each outcome is
 * written back to the record, with a failure text on error. The two static mappers turn toolkit
 * conditions and response statuses into statuses that UploadTask uses to decide on retries.
 */
#include "maintenance/UploadDicomObjectCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/net/DicomAssociationPool.h"
#include "dicom/net/OutgoingFailure.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "maintenance/UploadAssociations.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>
#include <memory>

Statuses::MaintenanceTaskStatus UploadDicomObjectCommand::statusOfCondition(const OFCondition& condition)
{
    // Network, Refused and Busy become the statuses that UploadTask retries. Final, and any kind
    // not listed, falls through to the generic Failed.
    switch (OutgoingFailure::ofCondition(condition)) {
    case OutgoingFailure::Kind::None:
        return Statuses::Success;
    case OutgoingFailure::Kind::Network:
        return Statuses::FailedTransientNetwork;
    case OutgoingFailure::Kind::Refused:
        return Statuses::AssociationRejected;
    case OutgoingFailure::Kind::Busy:
        return Statuses::OutOfResources;
    case OutgoingFailure::Kind::Final:
        break;
    }
    return Statuses::Failed;
}

Statuses::MaintenanceTaskStatus UploadDicomObjectCommand::statusOfDimseStatus(unsigned short dimseStatus)
{
    // Every kind other than None and Final becomes OutOfResources, which UploadTask counts as a
    // refusal that can be retried.
    switch (OutgoingFailure::ofStatus(dimseStatus)) {
    case OutgoingFailure::Kind::None:
        return Statuses::Success;
    case OutgoingFailure::Kind::Final:
        // Cannot understand, or the data set does not match the SOP class:
        // the instance itself is refused.
        if ((dimseStatus & 0xF000) == 0xC000 || (dimseStatus & 0xFF00) == 0xA900)
            return Statuses::DataSetError;
        return Statuses::Failed;
    default:
        return Statuses::OutOfResources;
    }
}

int UploadDicomObjectCommand::responseTimeoutSeconds(int uploadTimeoutMs)
{
    // The wait is bounded (non-blocking mode), so it must be at least a
    // second: a zero limit would give up before any peer could answer.
    if (uploadTimeoutMs <= 1000)
        return 1;
    // Rounds up to whole seconds: 2500 ms gives 2 + 1 = 3, and 3000 ms gives exactly 3. Any value
    // of 1000 or less, zero and negatives included, gives 1.
    return uploadTimeoutMs / 1000 + (uploadTimeoutMs % 1000 ? 1 : 0);
}

CommandResult UploadDicomObjectCommand::execute(PipelineContext* context) const
{
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject) {
        record.status = Statuses::Failed;
        context->setContextData(record);
        return CommandResult::Failed;
    }

    T_DIMSE_C_StoreRQ request;
    // Zeroing leaves every string field empty and opts at 0 unless they are set below.
    std::memset(&request, 0, sizeof(request));
    request.MessageID = 1;
    // The UIDs are cut to 64 characters, the DICOM UID maximum. strlcpy also bounds the copy by
    // the buffer and terminates it.
    OFStandard::strlcpy(request.AffectedSOPClassUID,
                        record.dicomObject->getSopClassUid().toLocal8Bit().left(64).constData(),
                        sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID,
                        record.dicomObject->getSopInstanceUid().toLocal8Bit().left(64).constData(),
                        sizeof(request.AffectedSOPInstanceUID));
    request.Priority = DIMSE_PRIORITY_LOW;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    const QString serverTitle = ServicesSettings::instance()->serverAeTitle();
    // With no server AE title configured, the move-originator fields stay empty and opts stays 0,
    // so they are not sent. Otherwise the title is cut to 16 characters, the AE title maximum.
    if (!serverTitle.isEmpty()) {
        OFStandard::strlcpy(request.MoveOriginatorApplicationEntityTitle,
                            serverTitle.toLocal8Bit().left(16).constData(),
                            sizeof(request.MoveOriginatorApplicationEntityTitle));
        request.MoveOriginatorID = 1;
        request.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
    }

    char sopClass[65] = {};
    char sopInstance[65] = {};
    // The class and instance UIDs are read from the data set itself. The class selects the
    // presentation context, and the instance UID goes into the failure text. Each buffer holds 64
    // characters plus the terminator.
    DU_findSOPClassAndInstanceInDataSet(&record.dataset, sopClass, sizeof(sopClass), sopInstance, sizeof(sopInstance),
                                        OFFalse);
    // The data set's current transfer syntax decides both which association is used and which
    // presentation context is looked for.
    const E_TransferSyntax syntax = record.dataset.getCurrentXfer();
    const DcmXfer xfer(syntax);

    Statuses::MaintenanceTaskStatus status = Statuses::Failed;
    std::unique_ptr<AssociationGuard> own;
    AssociationGuard* borrowed = nullptr;
    // When the task supplies its per-series set, instances of the same syntax share one
    // association. Without it, a private association is made that lives only until execute
    // returns.
    if (record.associations) {
        borrowed = &record.associations->borrow(syntax);
    } else {
        own = std::make_unique<AssociationGuard>(syntax);
        borrowed = own.get();
    }
    AssociationGuard& guard = *borrowed;
    LOG_TRACE(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: association acquired";
    // An unusable association means nothing is sent. The status comes from the guard's last error,
    // so a rejected or busy peer maps to a status that can be retried.
    if (!guard.isValid()) {
        const OFCondition condition = guard.lastError();
        status = statusOfCondition(condition);
        record.failure = QStringLiteral("no association: ") + QString::fromLatin1(condition.text());
        LOG_WARN(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: Association is not available."
                                           << " Status:" << static_cast<int>(status)
                                           << " condition:" << condition.text() << " code:" << condition.code()
                                           << " module:" << condition.module();
    } else {
        const int seconds = responseTimeoutSeconds(RegionalPacsSettings::instance()->regionalUploadTimeout());
        LOG_TRACE(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: before ASC_findAcceptedPresentationContextID"
                                            << " currentSopClass:" << sopClass << " xfer:" << xfer.getXferName();
        const T_ASC_PresentationContextID presentationId =
            ASC_findAcceptedPresentationContextID(guard.getAssociation(), sopClass, xfer.getXferID());
        // A context ID of 0 means the peer accepted no context for this class and syntax.
        // NoPresentationContext is a final status in UploadTask, so retrying does not help.
        if (presentationId == 0) {
            LOG_ERROR(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: No accepted presentation context."
                                                << " currentSopClass:" << sopClass << " xfer:" << xfer.getXferName();
            guard.closeAssociation();
            status = Statuses::NoPresentationContext;
            record.failure = QStringLiteral("no accepted presentation context for ") + QString::fromLatin1(sopClass)
                             + QStringLiteral(" in ") + QString::fromLatin1(xfer.getXferName());
        } else {
            LOG_TRACE(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: before DIMSE_storeUser"
                                                << " presID:" << static_cast<int>(presentationId)
                                                << " uploadTimeout:" << seconds;
            T_DIMSE_C_StoreRSP response;
            std::memset(&response, 0, sizeof(response));
            // Non-blocking mode: the toolkit bounds the wait for the response
            // by the time limit, so a silent upstream archive cannot hold a
            // worker thread.
            const OFCondition condition =
                DIMSE_storeUser(guard.getAssociation(), presentationId, &request, nullptr, &record.dataset, nullptr,
                                nullptr, DIMSE_NONBLOCKING, seconds, &response, nullptr, nullptr, 0);
            if (condition.bad()) {
                LOG_ERROR(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: File send failed. Error: "
                                                    << condition.text() << " code:" << condition.code();
                // The peer may be alive but silent: close the connection at
                // once. A release or an abort would wait for an answer that
                // such a peer never gives.
                ASC_dropAssociation(guard.getAssociation());
                guard.closeAssociation();
                // Timeouts and broken connections map through OutgoingFailure, so a silent peer
                // usually becomes a transient network status.
                status = statusOfCondition(condition);
                record.failure = QStringLiteral("C-STORE failed: ") + QString::fromLatin1(condition.text());
            } else if (statusOfDimseStatus(response.DimseStatus) == Statuses::Success) {
                status = Statuses::Success;
            } else {
                LOG_ERROR(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: File send failed. DIMSE status:"
                                                    << static_cast<int>(response.DimseStatus);
                status = statusOfDimseStatus(response.DimseStatus);
                // The status is padded to four lowercase hex digits; for example, 0xA700 reads as
                // "answered status 0xa700".
                record.failure = QStringLiteral("C-STORE of %1 answered status 0x%2")
                                     .arg(QString::fromLatin1(sopInstance))
                                     .arg(response.DimseStatus, 4, 16, QLatin1Char('0'));
            }
        }
    }

    record.status = status;
    context->setContextData(record);
    // A default CommandResult lets the pipeline continue, and Failed stops it before any later
    // command.
    return status == Statuses::Success ? CommandResult() : CommandResult::Failed;
}
