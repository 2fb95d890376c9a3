#include "maintenance/FillObjectsFieldsCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <dcmtk/dcmdata/dcxfer.h>

CommandResult FillObjectsFieldsCommand::execute(PipelineContext* context) const
{
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject)
        return CommandResult::Failed;
    DicomObject* fresh = DicomObject::createFromDicomValues(DcmDatasetParser::parseImageKeys(&record.dataset), nullptr);
    if (fresh->getSopInstanceUid() != record.dicomObject->getSopInstanceUid()) {
        LOG_ERROR(LogRanks::serverCore, -1) << "FillObjectsFieldsCommand: SOPInstanceUID of object "
                                            << record.dicomObject->getFullPath() << " does not match DB value";
        delete fresh;
        return CommandResult::Failed;
    }
    fresh->setDatabaseId(record.dicomObject->getDatabaseId());
    // The data set read from the file has no meta header, so the parsed keys
    // lack the transfer syntax: take the one the file was read in, and never
    // replace a stored value by an empty one.
    if (fresh->getTransferSyntaxUid().isEmpty()) {
        const char* uid = record.transferSyntax == EXS_Unknown ? nullptr : DcmXfer(record.transferSyntax).getXferID();
        fresh->setTransferSyntaxUid(uid && *uid ? QString::fromLatin1(uid) : record.dicomObject->getTransferSyntaxUid());
    }
    record.dicomObject = fresh;
    context->setContextData(record);
    return CommandResult();
}
