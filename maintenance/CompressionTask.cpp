/*
 * Compresses every instance of one series by running the compression pipeline once per instance in
 * parallel. It then stores the combined status only if the series still has the same instance
 * count and highest instance ID as when it started.
 */
#include "maintenance/CompressionTask.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/SeriesDAO.h"
#include "maintenance/CompressionTaskOperationHandler.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <QElapsedTimer>
#include <QGlobalStatic>
#include <QVector>
#include <QtConcurrent>

namespace {

// One handler is created on first use and is shared by all worker threads running compressObject.
Q_GLOBAL_STATIC(CompressionTaskOperationHandler, handler)

Statuses::MaintenanceTaskStatus compressObject(DicomObject* object)
{
    // Each instance gets its own empty record, so parallel runs share no pipeline state.
    MaintenanceTaskContextData record;
    return DataManagement::MaintenanceTask::runPipeline(*handler(), object, record) ? Statuses::Success
                                                                                    : Statuses::Failed;
}

} // namespace

namespace DataManagement {

CompressionTask::CompressionTask(int seriesId) : MaintenanceTask(seriesId) {}

void CompressionTask::perform()
{
    LOG_DEBUG(LogRanks::serverCore, m_taskId) << "CompressionTask: compressing series with id " << m_seriesId;
    QElapsedTimer timer;
    timer.start();

    QVector<DicomObject*> objects;
    if (!DicomObjectsDAO::findByID(SeriesLevel, m_seriesId, objects)) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "CompressionTask: compressing series with id " << m_seriesId
                                                 << " failed cause can not find images";
        // The lookup may have filled the vector partly before failing; those objects are still
        // owned here.
        qDeleteAll(objects);
        return;
    }

    // Blocks until every instance has run, combining the per-instance statuses with
    // reduceFunction.
    const Statuses::MaintenanceTaskStatus status =
        QtConcurrent::blockingMappedReduced(objects, compressObject, MaintenanceTask::reduceFunction);

    // A series that gained or lost instances meanwhile keeps its status and
    // is chosen again by a later collection.
    SeriesDAO::Contents began;
    // For example, 3 instances with IDs 10, 12 and 11 give objectCount 3 and lastObjectId 12.
    began.objectCount = objects.size();
    for (const DicomObject* object : qAsConst(objects))
        began.lastObjectId = qMax<qint64>(began.lastObjectId, object->getDatabaseId());
    bool written = false;
    // Compression time is added to the profiler only when the status was actually written.
    if (SeriesDAO::updateCompressedStatusUnlessChanged(m_seriesId, status, began, written) && written) {
        Profiler::getInstance()->addTime(Profiler::CompressionTime, timer.elapsed());
        LOG_TRACE(LogRanks::serverCore, m_taskId) << "CompressionTask: compressing series time: " << timer.elapsed()
                                                  << " msec";
    }
    // The objects are deleted only after every parallel run has finished using them.
    qDeleteAll(objects);
}

} // namespace DataManagement
