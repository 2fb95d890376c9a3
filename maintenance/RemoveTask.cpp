/*
 * Deletes one series. perform() reads the removal conditions and notes the parent study. It then
 * asks SeriesDAO to delete the series rows only if the series still qualifies. Next it removes the
 * study when no series is left, and last it deletes the series' files in parallel. A file that
 * cannot be deleted is recorded in the unremoved-paths table instead.
 */
#include "maintenance/RemoveTask.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/StudyDAO.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QtConcurrent>

namespace {

void removeFile(const QString& path)
{
    // When deletion fails, the path is stored through UnremovedPathsDAO; the id it writes back is
    // not used.
    if (DiskUtils::removeFile(path))
        return;
    int id = 0;
    UnremovedPathsDAO::insert(path, id);
}

} // namespace

namespace DataManagement {

RemoveTask::RemoveTask(int seriesId) : MaintenanceTask(seriesId) {}

RemoveTask::RemoveTask(int seriesId, bool forFreeSpace) : MaintenanceTask(seriesId), m_forFreeSpace(forFreeSpace) {}

void RemoveTask::perform()
{
    LOG_DEBUG(LogRanks::serverCore, m_taskId) << "RemoveTask: removing series with id " << m_seriesId;
    QElapsedTimer timer;
    timer.start();

    // The same conditions the series was chosen by.
    const bool requireUploaded = SeriesDAO::removalNeedsUpload(m_forFreeSpace);
    // A removal for free space passes 0 store days; otherwise the configured number of days
    // applies.
    const int storeDays = m_forFreeSpace ? 0 : ArchivingAndStorageSettings::instance()->storeDays();

    // The study id is read before the series row is deleted, because afterwards the series can no
    // longer lead to it.
    int parentId = -1;
    if (!SeriesDAO::getSeriesParentId(m_seriesId, parentId)) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "RemoveTask: Can not find study of series with id " << m_seriesId
                                                 << ". If this series is last, the parent study may be empty study";
        // -1 makes the empty-study check below skip.
        parentId = -1;
    }

    QStringList paths;
    bool removed = false;
    // A false return is a database failure. A true return with removed false means the series no
    // longer met the conditions, and nothing was deleted.
    if (!SeriesDAO::removeIfStillDue(m_seriesId, requireUploaded, storeDays, paths, removed)) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "RemoveTask: removing series with id " << m_seriesId << " failed";
        return;
    }
    if (!removed) {
        LOG_INFO(LogRanks::serverCore, m_taskId) << "RemoveTask: the series with id " << m_seriesId
                                                 << " is no longer due for removal and stays";
        return;
    }

    if (parentId >= 0) {
        int count = 0;
        // The count is taken after the delete, so 0 means this was the study's last series.
        if (!SeriesDAO::getSeriesCount(parentId, count)) {
            LOG_WARN(LogRanks::serverCore, m_taskId)
                << "RemoveTask: Can not get series count for study with id " << parentId
                << ". if it does not contain series, it will be empty study";
        } else if (count == 0 && !StudyDAO::remove(parentId)) {
            LOG_WARN(LogRanks::serverCore, m_taskId) << "RemoveTask: Can not remove study with id " << parentId
                                                     << ". This study does not contain series";
        }
    }

    // Files are deleted only after the rows are gone. blockingMap spreads the deletions over Qt's
    // global thread pool while this task waits for all of them.
    QtConcurrent::blockingMap(paths, removeFile);

    const qint64 elapsed = timer.elapsed();
    // The recorded time covers the lookups, the row deletes and the file removal.
    Profiler::getInstance()->addTime(Profiler::RemoveTime, elapsed);
    LOG_TRACE(LogRanks::serverCore, m_taskId) << "RemoveTask for series " << m_seriesId << " execution time: " << elapsed
                                              << " msec";
    LOG_INFO(LogRanks::serverCore, m_taskId) << "RemoveTask: the series with id " << m_seriesId
                                             << " removed successfully";
}

} // namespace DataManagement
