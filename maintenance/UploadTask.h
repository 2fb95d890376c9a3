#pragma once

#include "maintenance/MaintenanceTask.h"

namespace DataManagement {

// Sends one series to the upstream archive, instance after instance, asks
// for storage commitment when that is switched on, and stores the outcome in
// SERIES_STATUSES.UPLOADED. The first failing instance ends the series.
class UploadTask : public MaintenanceTask
{
public:
    explicit UploadTask(int seriesId);
    void perform() override;
};

} // namespace DataManagement
