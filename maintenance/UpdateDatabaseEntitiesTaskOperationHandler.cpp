/*
 * Builds the instance-update pipeline by registering three commands in this order: load the
 * instance's file, fill the record's fields from it, and write the record to its row.
 */
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"

#include "maintenance/FillObjectsFieldsCommand.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/UpdateDeprecatedObjectInDBCommand.h"

UpdateDatabaseEntitiesTaskOperationHandler::UpdateDatabaseEntitiesTaskOperationHandler()
{
    addCommand(std::make_unique<LoadDicomObjectCommand>());
    addCommand(std::make_unique<FillObjectsFieldsCommand>());
    addCommand(std::make_unique<UpdateDeprecatedObjectInDBCommand>());
}
