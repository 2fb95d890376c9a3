#pragma once

#include "maintenance/MaintenanceTaskContextData.h"
#include "maintenance/MaintenanceTaskStatus.h"

#include <QRunnable>
#include <QtGlobal>

#include <atomic>

class DicomObject;
class OperationHandler;

namespace DataManagement {

// The work on one stored series, run once on the maintenance worker's pool,
// which deletes the task when run() returns. Every log line of a task carries
// its task id as session number.
class MaintenanceTask : public QRunnable
{
public:
    explicit MaintenanceTask(int seriesId);
    ~MaintenanceTask() override;

    void run() override;
    virtual void perform() = 0;

    int seriesId() const { return m_seriesId; }
    qint64 taskId() const { return m_taskId; }

    // 1 for the first task of the process, then counting up.
    static qint64 getNextId();
    // Keeps the worse of the two outcomes (the larger value).
    static void reduceFunction(Statuses::MaintenanceTaskStatus& result, Statuses::MaintenanceTaskStatus value);
    // One pipeline run for one instance, from a fresh context record that
    // takes the upload associations of `result`; returns what process()
    // answered and leaves the final record in `result`.
    static bool runPipeline(const OperationHandler& handler, DicomObject* object, MaintenanceTaskContextData& result);

protected:
    const int m_seriesId;
    const qint64 m_taskId;

private:
    static std::atomic<qint64> m_lastTaskId;
};

} // namespace DataManagement
