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
    // failed `previousAttempts` times in a row before. A transient failure is
    // stored as a network failure that waits delays[attempt - 1] seconds (the
    // last delay for every later attempt) before the next attempt. A refusal
    // (association rejected, transient failure status, storage commitment
    // failed) is tried until `limit` attempts are spent; then it keeps the
    // refusal's own status, given up. A network failure is tried until it
    // passes. Other outcomes are final: stored as they are, ending the count.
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
