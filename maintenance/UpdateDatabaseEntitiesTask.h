#pragma once

#include "maintenance/MaintenanceTask.h"

namespace DataManagement {

// Brings one series of an older data version up to date from its files: the
// study and series rows from the first instance's file, every instance row
// from its own file, and, when all of that succeeded, the series' version.
class UpdateDatabaseEntitiesTask : public MaintenanceTask
{
public:
    explicit UpdateDatabaseEntitiesTask(int seriesId);
    void perform() override;
};

} // namespace DataManagement
