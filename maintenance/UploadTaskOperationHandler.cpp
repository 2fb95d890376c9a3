/*
 * Assembles the upload operation from four commands added one after another: loading the DICOM
 * object, selecting a transfer syntax for upload, changing the data set to it, and uploading the
 * object.
 */
#include "maintenance/UploadTaskOperationHandler.h"

#include "maintenance/ChangeTransferSyntaxCommand.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/SelectTSForUploadCommand.h"
#include "maintenance/UploadDicomObjectCommand.h"

UploadTaskOperationHandler::UploadTaskOperationHandler()
{
    addCommand(std::make_unique<LoadDicomObjectCommand>());
    addCommand(std::make_unique<SelectTSForUploadCommand>());
    addCommand(std::make_unique<ChangeTransferSyntaxCommand>());
    addCommand(std::make_unique<UploadDicomObjectCommand>());
}
