#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// Upkeep of the archive: compression and removal by age, the maintenance
// worker's batches, removal by free space, the free-space warning, the
// free-space check and garbage-collector intervals, and image overwrite.
class ArchivingAndStorageSettings : public BaseSettings, public SettingsSingltoneTemlate<ArchivingAndStorageSettings>
{
    Q_OBJECT
public:
    explicit ArchivingAndStorageSettings(QObject* parent = nullptr);
    ~ArchivingAndStorageSettings() override;

    int compresLevel() const;
    int storeDays() const;
    int uncompresStoreDays() const;
    int storeWorkerCollectCompresTaskCount() const;
    int storeWorkerCollectRemoveTaskCount() const;
    int storWorkerCollectUploadTaskCount() const;
    int storWorkerThreadsCount() const;
    int storWorkerTasksDelay() const;
    bool removeOldSeriesByStorEnable() const;
    bool removeByStorNotUploaded() const;
    // Stored value when above 0, else the services group's free-space limit.
    int removeOldSeriesByStorThresold() const;
    int removeOldSeriesByStorTaskCount() const;
    int diskFreeSpaceCheckTimeout() const;
    // Stored value when 0 or more, else twice the free-space limit.
    int notifyFreeSpaceLimit() const;
    bool overwriteImg() const;
    int garbageCollectorStartTimeoutInHours() const;
    // Hours times 3600000, computed in 64 bits and clamped to 0..INT_MAX so a
    // large value never turns into a negative timer interval.
    int garbageCollectorStartTimeoutInMs() const;

    bool setCompressLevel(int level, QSharedPointer<SqlConnection> connection);
    bool setStoreDays(int days, QSharedPointer<SqlConnection> connection);
    bool setUncompresStoreDays(int days, QSharedPointer<SqlConnection> connection);
    bool setStoreWorkerCollectCompresTaskCount(int count, QSharedPointer<SqlConnection> connection);
    bool setStoreWorkerCollectRemoveTaskCount(int count, QSharedPointer<SqlConnection> connection);
    bool setStorWorkerCollectUploadTaskCount(int count, QSharedPointer<SqlConnection> connection);
    bool setStorWorkerThreadsCount(int count, QSharedPointer<SqlConnection> connection);
    bool setStorWorkerTasksDelay(int delayMs, QSharedPointer<SqlConnection> connection);
    bool setRemoveOldSeriesByStorEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setRemoveByStorNotUploaded(bool enable, QSharedPointer<SqlConnection> connection);
    bool setRemoveOldSeriesByStorThresold(int megabytes, QSharedPointer<SqlConnection> connection);
    bool setRemoveOldSeriesByStorTaskCount(int count, QSharedPointer<SqlConnection> connection);
    bool setDiskFreeSpaceCheckTimeout(int seconds, QSharedPointer<SqlConnection> connection);
    bool setNotifyFreeSpaceLimit(int megabytes, QSharedPointer<SqlConnection> connection);
    bool setOverwriteImg(bool overwrite, QSharedPointer<SqlConnection> connection);
    bool setGarbageCollectorStartTimeoutHour(int hours, QSharedPointer<SqlConnection> connection);
};
