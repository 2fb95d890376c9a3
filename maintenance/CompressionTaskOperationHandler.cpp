/*
 * Builds the compression pipeline from five commands, in the order the header lists its steps.
 */
#include "maintenance/CompressionTaskOperationHandler.h"

#include "maintenance/ChangeTransferSyntaxCommand.h"
#include "maintenance/CommitCompressedFileCommand.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/SelectTSForCompressionCommand.h"
#include "maintenance/WriteToTempFileCommand.h"

CompressionTaskOperationHandler::CompressionTaskOperationHandler()
{
    addCommand(std::make_unique<LoadDicomObjectCommand>());
    addCommand(std::make_unique<SelectTSForCompressionCommand>());
    // This step reads the syntax that the previous command chose.
    addCommand(std::make_unique<ChangeTransferSyntaxCommand>());
    addCommand(std::make_unique<WriteToTempFileCommand>());
    // Fails without the temporary file path that the earlier steps provide.
    addCommand(std::make_unique<CommitCompressedFileCommand>());
}
