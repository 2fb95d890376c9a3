/*
 * Picks the transfer syntax that a compression pipeline converts a loaded file to. getTSType()
 * sorts DCMTK syntaxes into classes by their enum value. getSyntaxForConverting() maps that class
 * and the configured level to a target. execute() then either stores the target in the record or
 * ends the run when the file is to stay as it is.
 */
#include "maintenance/SelectTSForCompressionCommand.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <dcmtk/dcmdata/dcxfer.h>

TSType getTSType(E_TransferSyntax syntax)
{
    // The classes follow the numeric order of DCMTK's E_TransferSyntax; 24 to 31, and anything
    // negative or above 40, fall to OtherTS.
    const int value = static_cast<int>(syntax);
    if (value >= 0 && value <= 3)
        return UncompressedTS;
    if ((value >= 4 && value <= 10) || (value >= 13 && value <= 18))
        return LossyJpegTS;
    if (value == 11 || value == 12 || (value >= 19 && value <= 21))
        return LosslessJpegTS;
    if (value == 22)
        return RleTS;
    if (value == 23)
        return DeflatedTS;
    if (value >= 32 && value <= 40)
        return VideoTS;
    return OtherTS;
}

E_TransferSyntax getSyntaxForConverting(E_TransferSyntax current, CompressionLevel level)
{
    const TSType type = getTSType(current);
    // Other and video syntaxes stay as they are at every level.
    if (type == OtherTS || type == VideoTS)
        return current;
    // Deflated counts among the syntaxes that are not lossy, so the lossless and lossy targets
    // below accept it.
    const bool uncompressedRleOrDeflated = type == UncompressedTS || type == RleTS || type == DeflatedTS;
    const bool notLossy = uncompressedRleOrDeflated || type == LosslessJpegTS;
    switch (level) {
    // At level 1, uncompressed and RLE files become deflated, lossless JPEG becomes lossy JPEG,
    // and deflated or lossy JPEG files stay.
    case DeflateOrLossyJpeg:
        if (type == UncompressedTS || type == RleTS)
            return EXS_DeflatedLittleEndianExplicit;
        if (type == LosslessJpegTS)
            return EXS_JPEGProcess10_12;
        return current;
    case Rle:
        return type == UncompressedTS ? EXS_RLELossless : current;
    case Deflate:
        return type == UncompressedTS || type == RleTS ? EXS_DeflatedLittleEndianExplicit : current;
    case LosslessJpeg:
        // For example, a deflated file at level 4 becomes JPEG process 14, while a file already in
        // lossless JPEG stays.
        return uncompressedRleOrDeflated ? EXS_JPEGProcess14 : current;
    case LossyJpeg:
        return notLossy ? EXS_JPEGProcess10_12 : current;
    case JpegLsLossless:
        return notLossy ? EXS_JPEGLSLossless : current;
    // Levels 7 and 9 convert every class that reaches the switch, lossy JPEG included.
    case JpegLsNearLossless:
        return EXS_JPEGLSLossy;
    case Jpeg2000Lossless:
        return notLossy ? EXS_JPEG2000LosslessOnly : current;
    case Jpeg2000:
        return EXS_JPEG2000;
    // NoCompression and any level outside 1 to 9 keep the file as it is.
    default:
        return current;
    }
}

CommandResult SelectTSForCompressionCommand::execute(PipelineContext* context) const
{
    // The level is read on each execution, so a change in the settings applies from the next file
    // on.
    const auto level = static_cast<CompressionLevel>(ArchivingAndStorageSettings::instance()->compresLevel());
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    const E_TransferSyntax target = getSyntaxForConverting(record.transferSyntax, level);
    if (target == record.transferSyntax) {
        // A file already in the chosen syntax under a row that names another
        // is what a compression killed between replacing the file and
        // updating its row leaves: the row is made to describe the file.
        const QString fileSyntax = QString::fromLatin1(DcmXfer(record.transferSyntax).getXferID());
        if (record.dicomObject && !fileSyntax.isEmpty() && record.dicomObject->getTransferSyntaxUid() != fileSyntax) {
            record.dicomObject->setTransferSyntaxUid(fileSyntax);
            // If the update fails, the row keeps its old syntax and the command answers Failed
            // rather than Handled.
            if (!DAOFacade::updateObject(*record.dicomObject)) {
                LOG_WARN(LogRanks::serverCore, -1) << "SelectTSForCompressionCommand: the row of "
                                                   << record.dicomObject->getFullPath()
                                                   << " cannot be set to the syntax of its file";
                return CommandResult::Failed;
            }
        }
        return CommandResult::Handled;
    }
    // The record now carries the target syntax for the rest of the run.
    record.transferSyntax = target;
    context->setContextData(record);
    return CommandResult();
}
