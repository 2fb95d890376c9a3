#pragma once

#include "maintenance/MaintenanceTask.h"

namespace DataManagement {

// Recompresses the instance files of one series in place, all instances in
// parallel on the global thread pool, and stores the outcome in
// SERIES_STATUSES.COMPRESSED unless the series changed meanwhile.
class CompressionTask : public MaintenanceTask
{
public:
    explicit CompressionTask(int seriesId);
    void perform() override;
};

} // namespace DataManagement
