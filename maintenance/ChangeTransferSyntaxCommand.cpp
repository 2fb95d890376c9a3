/*
 * Converts the loaded data set to record.transferSyntax and records the new syntax UID on the
 * instance. A null object, an unknown target or a failed conversion each set Failed and return
 * CommandResult::Failed. A data set already in the target syntax passes unchanged.
 */
#include "maintenance/ChangeTransferSyntaxCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/codec/PixelByteOrder.h"
#include "dicom/codec/TargetRepresentation.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <dcmtk/dcmdata/dcxfer.h>

#include <memory>

CommandResult ChangeTransferSyntaxCommand::execute(PipelineContext* context) const
{
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeTransferSyntaxCommand: Dicom object is null";
        record.status = Statuses::Failed;
        // record is a local copy of the context data, so the Failed status must be written back to
        // the context to be seen.
        context->setContextData(record);
        return CommandResult::Failed;
    }
    const QString uid = record.dicomObject->getSopInstanceUid();
    const E_TransferSyntax target = record.transferSyntax;
    if (target == EXS_Unknown) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeTransferSyntaxCommand: Unknown target transfer syntax."
                                           << " SOPInstanceUID:" << uid;
        record.status = Statuses::Failed;
        context->setContextData(record);
        return CommandResult::Failed;
    }
    // Nothing is converted and nothing is written back to the context.
    if (target == record.dataset.getCurrentXfer())
        return CommandResult();

    std::unique_ptr<DcmRepresentationParameter> parameter;
    const bool known = TargetRepresentation::parameterFor(target, parameter);
    // An encapsulated target is reached in two steps: the pixels are first made uncompressed
    // explicit little endian, then encoded into the target. A native target is reached by the
    // first step alone. Without a known parameter, nothing is tried.
    const bool encodes = DcmXfer(target).isEncapsulated();
    if (known && PixelByteOrder::chooseUncompressed(&record.dataset, encodes ? EXS_LittleEndianExplicit : target).good()
        && (!encodes || record.dataset.chooseRepresentation(target, parameter.get()).good())) {
        // The original pixel representation is no longer needed.
        record.dataset.removeAllButCurrentRepresentations();
        // The stored syntax UID now names the converted data, so the row written later matches the
        // file.
        record.dicomObject->setTransferSyntaxUid(QString::fromLatin1(DcmXfer(target).getXferID()));
        context->setContextData(record);
        LOG_TRACE(LogRanks::serverCore, -1) << "ChangeTransferSyntaxCommand: Dataset representation for Image with UID "
                                            << uid << " has been changed";
        return CommandResult();
    }

    LOG_WARN(LogRanks::dicomCore, -1) << "ChangeTransferSyntaxCommand: "
                                      << "Cannot change representation to the preferred Transfer Syntax. "
                                      << "Try store this in current Transfer Syntax."
                                      << " SOPInstanceUID:" << uid << " CurrentTransferSyntax:"
                                      << DcmXfer(record.dataset.getCurrentXfer()).getXferID()
                                      << " TargetTransferSyntax:" << DcmXfer(target).getXferID();
    // There is no fallback to the current syntax; the run fails here.
    record.status = Statuses::Failed;
    context->setContextData(record);
    return CommandResult::Failed;
}
