#include "maintenance/UploadDicomObjectCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/net/DicomAssociationPool.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>

Statuses::MaintenanceTaskStatus UploadDicomObjectCommand::statusOfCondition(const OFCondition& condition)
{
    if (condition == DUL_ASSOCIATIONREJECTED)
        return Statuses::AssociationRejected;
    if (condition.module() == OFM_dcmnet
        && (condition.code() == DULC_TCPINITERROR || condition.code() == DULC_TCPIOERROR
            || condition.code() == DIMSEC_SENDFAILED))
        return Statuses::FailedTransientNetwork;
    if (condition == DUL_PEERABORTEDASSOCIATION)
        return Statuses::FailedTransientNetwork;
    // An upstream archive that took the request and never answered within the
    // time limit is a network failure too: the series is tried again later.
    if (condition == DIMSE_NODATAAVAILABLE)
        return Statuses::FailedTransientNetwork;
    return Statuses::Failed;
}

Statuses::MaintenanceTaskStatus UploadDicomObjectCommand::statusOfDimseStatus(unsigned short dimseStatus)
{
    if (dimseStatus == STATUS_Success)
        return Statuses::Success;
    if (dimseStatus >= 0xA700 && dimseStatus <= 0xA7FF)
        return Statuses::OutOfResources;
    if ((dimseStatus >= 0xA900 && dimseStatus <= 0xA9FF) || (dimseStatus >= 0xC000 && dimseStatus <= 0xCFFF))
        return Statuses::DataSetError;
    return Statuses::Failed;
}

int UploadDicomObjectCommand::responseTimeoutSeconds(int uploadTimeoutMs)
{
    // The wait is bounded (non-blocking mode), so it must be at least a
    // second: a zero limit would give up before any peer could answer.
    if (uploadTimeoutMs <= 1000)
        return 1;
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
    std::memset(&request, 0, sizeof(request));
    request.MessageID = 1;
    OFStandard::strlcpy(request.AffectedSOPClassUID,
                        record.dicomObject->getSopClassUid().toLocal8Bit().left(64).constData(),
                        sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID,
                        record.dicomObject->getSopInstanceUid().toLocal8Bit().left(64).constData(),
                        sizeof(request.AffectedSOPInstanceUID));
    request.Priority = DIMSE_PRIORITY_LOW;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    const QString serverTitle = ServicesSettings::instance()->serverAeTitle();
    if (!serverTitle.isEmpty()) {
        OFStandard::strlcpy(request.MoveOriginatorApplicationEntityTitle,
                            serverTitle.toLocal8Bit().left(16).constData(),
                            sizeof(request.MoveOriginatorApplicationEntityTitle));
        request.MoveOriginatorID = 1;
        request.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
    }

    char sopClass[65] = {};
    char sopInstance[65] = {};
    DU_findSOPClassAndInstanceInDataSet(&record.dataset, sopClass, sizeof(sopClass), sopInstance, sizeof(sopInstance),
                                        OFFalse);
    const E_TransferSyntax syntax = record.dataset.getCurrentXfer();
    const DcmXfer xfer(syntax);

    Statuses::MaintenanceTaskStatus status = Statuses::Failed;
    AssociationGuard guard(syntax);
    LOG_TRACE(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: association acquired";
    if (!guard.isValid()) {
        const OFCondition condition = guard.lastError();
        status = statusOfCondition(condition);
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
        if (presentationId == 0) {
            LOG_ERROR(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: No accepted presentation context."
                                                << " currentSopClass:" << sopClass << " xfer:" << xfer.getXferName();
            guard.closeAssociation();
            status = Statuses::NoPresentationContext;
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
                status = statusOfCondition(condition);
            } else if (response.DimseStatus == STATUS_Success) {
                status = Statuses::Success;
            } else {
                LOG_ERROR(LogRanks::serverCore, -1) << "UploadDicomObjectCommand: File send failed. DIMSE status:"
                                                    << static_cast<int>(response.DimseStatus);
                status = statusOfDimseStatus(response.DimseStatus);
            }
        }
    }

    record.status = status;
    context->setContextData(record);
    return status == Statuses::Success ? CommandResult() : CommandResult::Failed;
}
