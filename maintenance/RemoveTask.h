#pragma once

#include "maintenance/MaintenanceTask.h"

namespace DataManagement {

// Takes one series out of the archive: its row (its instance and status rows
// go with it), its study's row when no series is left, then its files. A
// file that cannot be deleted is recorded for the garbage collector.
// The series was chosen when the task was queued; it goes only if it is
// still due when the task runs (an instance that arrived meanwhile makes it
// "not uploaded" again), checked under a lock on the series row.
class RemoveTask : public MaintenanceTask
{
public:
    explicit RemoveTask(int seriesId);
    void perform() override;

protected:
    // Chosen for free space on its device: no age is asked for, and upload
    // only unless the settings allow removing what was not uploaded.
    RemoveTask(int seriesId, bool forFreeSpace);

private:
    bool m_forFreeSpace = false;
};

// The removal queued by a device running out of free space.
class RemoveForFreeSpaceTask : public RemoveTask
{
public:
    explicit RemoveForFreeSpaceTask(int seriesId) : RemoveTask(seriesId, true) {}
};

} // namespace DataManagement
