#pragma once

#include "maintenance/MaintenanceTask.h"

namespace DataManagement {

// Takes one series out of the archive: its row (its instance and status rows
// go with it), its study's row when no series is left, then its files. A
// file that cannot be deleted is recorded for the garbage collector.
class RemoveTask : public MaintenanceTask
{
public:
    explicit RemoveTask(int seriesId);
    void perform() override;
};

} // namespace DataManagement
