/*
 * Reads the ConvertFileContextData left by the load step and rewrites the loaded data set in place
 * into the target transfer syntax. It first decodes the pixel data to an uncompressed syntax, then
 * encodes it for an encapsulated target. Video syntaxes, and a stored syntax equal to the target,
 * pass through as Handled without being touched. An unknown stored syntax, a target that cannot
 * keep Bits Stored, or any failed decode, encode or write check ends as Failed. The result stays
 * in the shared fileFormat for the caller to write.
 */
#include "dicomweb/convert/ChangeObjectRepresentationCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "dicom/codec/PixelByteOrder.h"
#include "dicom/codec/SyntaxBits.h"
#include "dicom/codec/TargetRepresentation.h"
#include "dicomweb/convert/ConvertFileContextData.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <memory>

namespace {

bool isVideo(E_TransferSyntax syntax)
{
    // Relies on the toolkit's video syntaxes (MPEG-2 through HEVC) sitting in one contiguous run
    // of E_TransferSyntax, bounded by these two values.
    return syntax >= EXS_MPEG2MainProfileAtMainLevel && syntax <= EXS_HEVCMain10ProfileLevel5_1;
}

} // namespace

CommandResult ChangeObjectRepresentationCommand::execute(PipelineContext* context) const
{
    ConvertFileContextData data = context->getContextData().value<ConvertFileContextData>();
    // Without a loaded file there is nothing to convert.
    if (!data.fileFormat)
        return CommandResult::Failed;
    DcmDataset* dataset = data.fileFormat->getDataset();
    // getOriginalXfer is the syntax the file was read in, so it tells how the pixel data is
    // encoded now.
    const E_TransferSyntax stored = dataset->getOriginalXfer();
    const E_TransferSyntax target = static_cast<E_TransferSyntax>(data.targetTransferSyntax);
    if (stored == EXS_Unknown) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: the object " << data.filePath
                                           << " have unknown transfer syntax";
        return CommandResult::Failed;
    }
    if (isVideo(stored)) {
        LOG_DEBUG(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: the object " << data.filePath
                                            << " is video and will be skipped";
        // Video is left in its stored syntax and reported as Handled, not as a failure.
        return CommandResult::Handled;
    }
    if (stored == target) {
        LOG_DEBUG(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: the object " << data.filePath
                                            << " is shouldn't be converting with current compression level";
        return CommandResult::Handled;
    }
    // A syntax that keeps fewer bits than are stored is refused, never
    // answered with squeezed values under the same instance.
    if (dataset->tagExists(DCM_PixelData) && !SyntaxBits::keepsBitsStored(dataset, target)) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: " << DcmXfer(target).getXferName()
                                           << " cannot hold the Bits Stored of " << data.filePath;
        return CommandResult::Failed;
    }
    std::unique_ptr<DcmRepresentationParameter> parameter;
    // A representation parameter alone is not enough to encode: the target must also be
    // encapsulated.
    const bool encodes = TargetRepresentation::parameterFor(target, parameter) && DcmXfer(target).isEncapsulated();
    // An encapsulated target is first decoded to Explicit VR Little Endian, which feeds the
    // encoder. A native target is decoded straight to itself; for example, a JPEG object asked for
    // as Implicit VR Little Endian goes directly to Implicit.
    const E_TransferSyntax uncompressed
        = encodes || DcmXfer(target).isEncapsulated() ? EXS_LittleEndianExplicit : target;
    // Every conversion passes through an uncompressed representation first, so an encoder never
    // receives pixels compressed by another codec.
    if (PixelByteOrder::chooseUncompressed(dataset, uncompressed).bad()) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: error converting dicom object "
                                           << data.filePath << " to the uncompressed transfer syntax";
        return CommandResult::Failed;
    }
    if (encodes) {
        // Encodes the now-uncompressed pixel data into the target syntax in place, using the
        // parameter from TargetRepresentation.
        const OFCondition condition = dataset->chooseRepresentation(target, parameter.get());
        if (condition.bad()) {
            LOG_WARN(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: error converting dicom object "
                                               << data.filePath << ". Error text: " << condition.text();
            return CommandResult::Failed;
        }
    }
    // Final check that the data set, as it now stands, can be written in the target. EXS_Unknown
    // as the old syntax imposes no source constraint.
    if (!dataset->canWriteXfer(target, EXS_Unknown)) {
        LOG_WARN(LogRanks::serverCore, -1) << "ChangeObjectRepresentationCommand: error converting dicom object "
                                           << data.filePath << ". Can't write Xfer " << DcmXfer(target).getXferName();
        return CommandResult::Failed;
    }
    // The values of the context data are unchanged; the converted data set lives in the shared
    // fileFormat, which this copy still points to.
    context->setContextData(data);
    return CommandResult::Handled;
}
