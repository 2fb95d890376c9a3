/*
 * Takes the instance record from the pipeline context and writes it through DAOFacade. It fails
 * when the record has no object or the write fails, and otherwise lets the pipeline continue.
 */
#include "maintenance/UpdateDeprecatedObjectInDBCommand.h"

#include "database/DAOFacade.h"
#include "maintenance/MaintenanceTaskContextData.h"

CommandResult UpdateDeprecatedObjectInDBCommand::execute(PipelineContext* context) const
{
    const MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject || !DAOFacade::updateObject(*record.dicomObject))
        return CommandResult::Failed;
    return CommandResult();
}
