/*
 * Reads the configured preferred transfer syntax for the upstream archive and stores it in the
 * record as the target syntax. An empty setting leaves the record untouched and lets the pipeline
 * go on. A value that names no known syntax marks the record Failed and ends the pipeline.
 */
#include "maintenance/SelectTSForUploadCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "settings/RegionalPacsSettings.h"

#include <dcmtk/dcmdata/dcxfer.h>

CommandResult SelectTSForUploadCommand::execute(PipelineContext* context) const
{
    const QString preferred = RegionalPacsSettings::instance()->regionalPrefTransSyntax();
    if (preferred.isEmpty())
        return CommandResult();

    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    const E_TransferSyntax syntax = DcmXfer(preferred.toLocal8Bit().constData()).getXfer();
    // DcmXfer gives EXS_Unknown for a string it matches to no syntax, whether given as a UID or as
    // a name. The record is stored back with status Failed so that the task can see why the
    // pipeline stopped.
    if (syntax == EXS_Unknown) {
        LOG_WARN(LogRanks::serverCore, -1) << "SelectTSForUploadCommand: Invalid preferred transfer syntax for regional PACS."
                                           << " Value:" << preferred << " SOPInstanceUID:"
                                           << (record.dicomObject ? record.dicomObject->getSopInstanceUid() : QString());
        record.status = Statuses::Failed;
        context->setContextData(record);
        return CommandResult::Failed;
    }
    // Written back into the context so that the later upload step uses this syntax.
    record.transferSyntax = syntax;
    context->setContextData(record);
    return CommandResult();
}
