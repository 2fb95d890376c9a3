#pragma once

#include <QMutex>
#include <QThread>

class QThreadPool;

// Turns "time for maintenance of type T" (from the scheduler) and "device D
// runs short of space" (from the free-space checker) into one task per
// series on a pool of its own. A collection is refused while any task of the
// previous one still runs. The collections run on the thread that owns the
// object (the main thread); the worker's own thread only runs an event loop.
//
// m_mutex guards m_stop, the one state shared with the thread calling quit().
class MaintenanceWorker : public QThread
{
public:
    MaintenanceWorker();
    ~MaintenanceWorker() override;

    // Drops the tasks not started yet, waits for the running ones, then ends
    // the event loop; every later collection returns at once.
    void quit();
    bool needToStop() const;

    // 0 upload, 1 compression, 2 removal, 3 database update.
    void collectTasks(int type);
    void collectRemoveTasksByStorage(int storageDeviceId);

    void collectUploadTasks();
    void collectCompressionTasks();
    void collectRemoveTasks();
    void collectUpdateDatabaseTasks();

    int maxThreadCount() const;

protected:
    void run() override;

private:
    mutable QMutex m_mutex;
    QThreadPool* m_pool;
    bool m_stop = false;
};
