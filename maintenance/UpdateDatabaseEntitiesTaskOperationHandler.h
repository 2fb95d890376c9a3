#pragma once

#include "core/pipeline/OperationHandler.h"

// Load, rebuild the instance record from the file, write it to its row.
class UpdateDatabaseEntitiesTaskOperationHandler : public OperationHandler
{
public:
    UpdateDatabaseEntitiesTaskOperationHandler();
};
