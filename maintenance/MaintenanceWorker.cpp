/*
 * Collects maintenance work per series and runs it on a private thread pool. collectTasks()
 * dispatches on the task type to one collector. Each collector asks SeriesDAO for the series that
 * are due, claiming them, and queues one task per series at a fixed priority. While the worker's
 * thread runs, a timer refreshes the claims. quit() blocks further collections, drains the pool
 * and releases the claims still held.
 */
#include "maintenance/MaintenanceWorker.h"

#include "core/Log.h"
#include "database/archive/SeriesDAO.h"
#include "database/sql/RowClaims.h"
#include "maintenance/CompressionTask.h"
#include "maintenance/RemoveTask.h"
#include "maintenance/UpdateDatabaseEntitiesTask.h"
#include "maintenance/UploadTask.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"

#include <QThreadPool>
#include <QTimer>
#include <QVector>

namespace {

// The pool's priorities: uploads first, then removals, then the rest;
// removals for a storage device short of space before everything.
constexpr int uploadPriority = 2;
// Compression and database updates share priority 0; QThreadPool starts higher values first.
constexpr int compressionPriority = 0;
constexpr int removePriority = 1;
constexpr int updateDatabasePriority = 0;
// At 4, space recovery ranks above every other kind of task.
constexpr int removeByStoragePriority = 4;

template <typename Task>
int queueTasks(QThreadPool* pool, const QVector<int>& seriesIds, int priority)
{
    // Each task sets autoDelete, so the pool deletes it after its run().
    for (int seriesId : seriesIds)
        pool->start(new Task(seriesId), priority);
    return seriesIds.size();
}

void logCollected(int count, const QString& words)
{
    LOG_TRACE(LogRanks::serverCore, -1) << "MaintenanceWorker: collect " << count << " number " << words;
}

} // namespace

MaintenanceWorker::MaintenanceWorker() : m_pool(new QThreadPool(this))
{
    // A zero or negative setting means one thread per processor core as Qt counts them.
    int threads = ArchivingAndStorageSettings::instance()->storWorkerThreadsCount();
    if (threads <= 0)
        threads = QThread::idealThreadCount();
    m_pool->setMaxThreadCount(threads);
    LOG_DEBUG(LogRanks::serverCore, -1) << "MaintenanceWorker: threads for processing tasks: " << threads;
}

MaintenanceWorker::~MaintenanceWorker()
{
    // Unstarted tasks are dropped and the destructor blocks until the running ones end, so no task
    // outlives the pool, a child that is deleted afterwards.
    m_pool->clear();
    m_pool->waitForDone(-1);
}

void MaintenanceWorker::run()
{
    // Claims of this process expire unless refreshed; another process takes
    // over the series of one that stopped without giving them back.
    QTimer refresh;
    // The connection has no context object, so the lambda runs in the thread that emits timeout,
    // which is the worker's own thread where the timer lives.
    connect(&refresh, &QTimer::timeout, [] { SeriesDAO::refreshClaims(); });
    refresh.start(RowClaims::refreshIntervalMs);
    exec();
}

void MaintenanceWorker::quit()
{
    {
        QMutexLocker locker(&m_mutex);
        // The flag is set before the pool is drained, so a collection arriving meanwhile returns
        // instead of queueing new work.
        m_stop = true;
    }
    m_pool->clear();
    m_pool->waitForDone(-1);
    // Series claimed for tasks that never ran are free for others at once.
    SeriesDAO::releaseClaims();
    // The event loop ends only after the pool is empty and the claims are released.
    QThread::quit();
}

bool MaintenanceWorker::needToStop() const
{
    QMutexLocker locker(&m_mutex);
    return m_stop;
}

int MaintenanceWorker::maxThreadCount() const
{
    return m_pool->maxThreadCount();
}

void MaintenanceWorker::collectTasks(int type)
{
    if (needToStop())
        return;
    // Any busy pool thread rejects the whole collection; that type is collected again only when it
    // is signalled again.
    if (m_pool->activeThreadCount() != 0) {
        LOG_DEBUG(LogRanks::serverCore, -1) << "MaintenanceWorker: tasks wan't be collected sinse task queue is not empty";
        return;
    }
    // The type is narrowed to qint8 before matching; a value outside the four known types does
    // nothing.
    switch (static_cast<qint8>(type)) {
    case ServerState::UploadTask:
        collectUploadTasks();
        break;
    case ServerState::CompressionTask:
        collectCompressionTasks();
        break;
    case ServerState::RemoveTask:
        collectRemoveTasks();
        break;
    case ServerState::DatabaseUpdateTask:
        collectUpdateDatabaseTasks();
        break;
    default:
        break;
    }
}

void MaintenanceWorker::collectUploadTasks()
{
    // Upload, compression and removal collectors first ask the server state whether that kind of
    // task is configured; the database-update collector has no such check.
    if (!ServerState::getInstance()->isServerHasUploadTask())
        return;
    QVector<int> ids;
    // Queue::Claim claims the found series for this process as they are read.
    SeriesDAO::findSeriesForUpload(ids, SeriesDAO::Queue::Claim);
    logCollected(queueTasks<DataManagement::UploadTask>(m_pool, ids, uploadPriority),
                 QStringLiteral("of upload tasks"));
}

void MaintenanceWorker::collectCompressionTasks()
{
    if (!ServerState::getInstance()->isServerHasCompressionTask())
        return;
    QVector<int> ids;
    SeriesDAO::findSeriesForCompression(ids, SeriesDAO::Queue::Claim);
    logCollected(queueTasks<DataManagement::CompressionTask>(m_pool, ids, compressionPriority),
                 QStringLiteral("of compression tasks"));
}

void MaintenanceWorker::collectRemoveTasks()
{
    if (!ServerState::getInstance()->isServerHasRemoveTask())
        return;
    QVector<int> ids;
    SeriesDAO::findSeriesForRemove(ids, SeriesDAO::Queue::Claim);
    logCollected(queueTasks<DataManagement::RemoveTask>(m_pool, ids, removePriority),
                 QStringLiteral("of remove tasks"));
}

void MaintenanceWorker::collectUpdateDatabaseTasks()
{
    QVector<int> ids;
    SeriesDAO::findDeprecatedSeries(ids, SeriesDAO::Queue::Claim);
    logCollected(queueTasks<DataManagement::UpdateDatabaseEntitiesTask>(m_pool, ids, updateDatabasePriority),
                 QStringLiteral("of update database tasks"));
}

void MaintenanceWorker::collectRemoveTasksByStorage(int storageDeviceId)
{
    if (needToStop())
        return;
    if (m_pool->activeThreadCount() != 0) {
        LOG_DEBUG(LogRanks::serverCore, -1)
            << "MaintenanceWorker: remove by storage tasks wan't be collected sinse task queue is not empty";
        return;
    }
    QVector<int> ids;
    // This uses the same gates as collectTasks. The device's series are then claimed and queued as
    // RemoveForFreeSpaceTask.
    SeriesDAO::findSeriesForRemoveByStorage(storageDeviceId, ids, SeriesDAO::Queue::Claim);
    const int count = queueTasks<DataManagement::RemoveForFreeSpaceTask>(m_pool, ids, removeByStoragePriority);
    // For device 3, the trace reads "collect N number of remove by storage 3 tasks".
    logCollected(count, QStringLiteral("of remove by storage ") + QString::number(storageDeviceId)
                            + QStringLiteral(" tasks"));
}
