#pragma once

#include "maintenance/MaintenanceTask.h"
#include "maintenance/MaintenanceTaskStatus.h"

namespace DataManagement {

// Sends one series to the upstream archive, instance after instance, asks
// for storage commitment when that is switched on, and stores the outcome in
// SERIES_STATUSES.UPLOADED. The first failing instance ends the series.
class UploadTask : public MaintenanceTask
{
public:
    explicit UploadTask(int seriesId);
    void perform() override;

    // Attempts at a series that the upstream archive refuses (association
    // rejected, storage commitment failed) before it is given up.
    static constexpr int MaxRefusedAttempts = 5;
    // The status to store for an upload that ended with `status`: a refusal
    // is stored as a network failure, so that the next window tries again,
    // until the series has been refused MaxRefusedAttempts times in a row.
    // `attempt` gets the count of refusals so far (0 for other outcomes).
    static Statuses::MaintenanceTaskStatus statusToStore(int seriesId, Statuses::MaintenanceTaskStatus status,
                                                         int* attempt = nullptr);
};

} // namespace DataManagement
