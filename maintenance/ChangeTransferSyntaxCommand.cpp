#include "maintenance/ChangeTransferSyntaxCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/codec/DJ2KRepresenatationParameter.h"
#include "dicom/codec/PixelByteOrder.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <memory>

namespace {

// The conversion parameters for each target the compression levels and the
// upload may ask for; `known` is false for a syntax we never convert into.
std::unique_ptr<DcmRepresentationParameter> representationParameter(E_TransferSyntax target, bool& known)
{
    known = true;
    switch (target) {
    case EXS_LittleEndianImplicit:
    case EXS_LittleEndianExplicit:
    case EXS_BigEndianExplicit:
    case EXS_DeflatedLittleEndianExplicit:
        return nullptr;
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess10_12:
        return std::make_unique<DJ_RPLossy>(90);
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1:
        return std::make_unique<DJ_RPLossless>(6, 0);
    case EXS_RLELossless:
        return std::make_unique<DcmRLERepresentationParameter>();
    case EXS_JPEGLSLossless:
        return std::make_unique<DJLSRepresentationParameter>(2, OFTrue);
    case EXS_JPEGLSLossy:
        return std::make_unique<DJLSRepresentationParameter>(2, OFFalse);
    case EXS_JPEG2000LosslessOnly:
        return std::make_unique<DJ2KRepresenatationParameter>(0, true);
    case EXS_JPEG2000:
        return std::make_unique<DJ2KRepresenatationParameter>(0, false);
    default:
        known = false;
        return nullptr;
    }
}

} // namespace

CommandResult ChangeTransferSyntaxCommand::execute(PipelineContext* context) const
{
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeTransferSyntaxCommand: Dicom object is null";
        record.status = Statuses::Failed;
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
    if (target == record.dataset.getCurrentXfer())
        return CommandResult();

    bool known = false;
    const std::unique_ptr<DcmRepresentationParameter> parameter = representationParameter(target, known);
    const bool encodes = DcmXfer(target).isEncapsulated();
    if (known && PixelByteOrder::chooseUncompressed(&record.dataset, encodes ? EXS_LittleEndianExplicit : target).good()
        && (!encodes || record.dataset.chooseRepresentation(target, parameter.get()).good())) {
        // The original pixel representation is no longer needed.
        record.dataset.removeAllButCurrentRepresentations();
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
    record.status = Statuses::Failed;
    context->setContextData(record);
    return CommandResult::Failed;
}
