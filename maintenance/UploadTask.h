#pragma once

#include "maintenance/MaintenanceTask.h"
#include "maintenance/MaintenanceTaskStatus.h"

#include <QVector>

namespace DataManagement {

// Sends one series to the upstream archive, instance after instance, asks
// for storage commitment when that is switched on, and stores the outcome in
// SERIES_STATUSES.UPLOADED. The first failing instance ends the series.
class UploadTask : public MaintenanceTask
{
public:
    explicit UploadTask(int seriesId);
    void perform() override;

    // What to store for an upload that ended with `status`, the series having
    // been refused `previousAttempts` times in a row before. A refusal
    // (association rejected, storage commitment failed) is stored as a
    // network failure that waits delays[attempt - 1] seconds (the last delay
    // for every later attempt) before the next attempt, until `limit`
    // attempts are spent; then it keeps the refusal's own status, given up.
    // Other outcomes are stored as they are and end the count.
    struct Outcome
    {
        Statuses::MaintenanceTaskStatus status;
        int attempt;
        int delaySeconds;
    };
    static Outcome outcomeToStore(Statuses::MaintenanceTaskStatus status, int previousAttempts,
                                  const QVector<int>& delays, int limit);
};

} // namespace DataManagement
