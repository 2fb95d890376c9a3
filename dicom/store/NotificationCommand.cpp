#include "dicom/store/NotificationCommand.h"

#include "database/archive/DicomStorageDevice.h"
#include "dicom/store/StoreCommandSupport.h"
#include "events/EventSource.h"
#include "events/SaveFileFailedError.h"

CommandResult NotificationCommand::execute(PipelineContext*) const
{
    return CommandResult();
}

void NotificationCommand::rollback(PipelineContext* context) const
{
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record))
        return;
    // Before a device is chosen the instance has no path yet; the event then
    // names no file.
    QString fileName;
    if (record.dicomObject && record.dicomObject->getStorageDevice())
        fileName = record.dicomObject->getFullPath();
    emit EventSource::getInstance()->sendEvent(SaveFileFailedError(fileName, QString()));
}
