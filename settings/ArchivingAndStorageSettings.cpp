/*
 * Gives typed access to the archive-upkeep settings group. Each getter reads the group's cache and
 * falls back to a fixed default when the stored text is empty. Each setter writes one key through
 * BaseSettings::set with the restart flag raised. Two getters fall back to values derived from the
 * services group's free-disk-space limit, two getters clamp their arithmetic against int overflow,
 * and two setters rewrite their argument before storing it. The cache is filled only once the
 * group has loaded, so a setter called before that returns false.
 */
#include "settings/ArchivingAndStorageSettings.h"

#include "settings/ServicesSettings.h"
#include "settings/SettingsKeys.h"

#include <limits>

using namespace SettingsKeys;

// The key list fixes which rows this group loads and may write. A key left out of it never reaches
// the cache, so its getter returns the fallback and its setter returns false.
ArchivingAndStorageSettings::ArchivingAndStorageSettings(QObject* parent)
    : BaseSettings({Archiving::CompressionLevel, Archiving::StoreDays, Archiving::CompressAfter,
                    Workers::CompressionTaskCount, Workers::AutoremoveTaskCount, Workers::RegionalPacsTaskCount,
                    Workers::ThreadCount, Workers::Delay, Autoremove::ByStorageEnabled, Autoremove::ByStorageConfirmed,
                    Autoremove::RemoveNotUploadedEnabled, Autoremove::Threshold, Workers::AutoremoveByStorageTaskCount,
                    Storage::DiskFreeSpaceCheckFrequency, Storage::NotifyFreeSpaceLimit, Storage::OverwriteImage,
                    Storage::GarbageCollectorStartFrequency},
                   parent)
{
    // The object name appears in the trace line BaseSettings::timerEvent writes after a successful
    // load.
    setObjectName(QStringLiteral("ArchivingAndStorageSettings"));
}

ArchivingAndStorageSettings::~ArchivingAndStorageSettings() = default;

// An empty stored text, including the empty value inserted for a new key, gives the default; a
// non-numeric text gives 0 through QVariant::toInt, not the default.
int ArchivingAndStorageSettings::compresLevel() const { return getInt(Archiving::CompressionLevel, 0); }
int ArchivingAndStorageSettings::storeDays() const { return getInt(Archiving::StoreDays, 0); }
int ArchivingAndStorageSettings::uncompresStoreDays() const { return getInt(Archiving::CompressAfter, 365); }
int ArchivingAndStorageSettings::storeWorkerCollectCompresTaskCount() const
{
    return getInt(Workers::CompressionTaskCount, 30);
}
int ArchivingAndStorageSettings::storeWorkerCollectRemoveTaskCount() const
{
    return getInt(Workers::AutoremoveTaskCount, 30);
}
int ArchivingAndStorageSettings::storWorkerCollectUploadTaskCount() const
{
    return getInt(Workers::RegionalPacsTaskCount, 30);
}
int ArchivingAndStorageSettings::storWorkerThreadsCount() const { return getInt(Workers::ThreadCount, 1); }
int ArchivingAndStorageSettings::storWorkerTasksDelay() const { return getInt(Workers::Delay, 300000); }
bool ArchivingAndStorageSettings::removeOldSeriesByStorEnable() const
{
    return getBool(Autoremove::ByStorageEnabled, false);
}
bool ArchivingAndStorageSettings::removeByStorNotUploaded() const
{
    return getBool(Autoremove::RemoveNotUploadedEnabled, false);
}

int ArchivingAndStorageSettings::removeOldSeriesByStorThresold() const
{
    // A stored 0, a negative value or an empty text (default 0) all fall through to the services
    // group's free-disk-space limit. That limit is read on every call, so the result follows later
    // changes to it.
    const int threshold = getInt(Autoremove::Threshold, 0);
    return threshold > 0 ? threshold : ServicesSettings::instance()->freeDiskSpaceLimit();
}

int ArchivingAndStorageSettings::removeOldSeriesByStorTaskCount() const
{
    return getInt(Workers::AutoremoveByStorageTaskCount, 100);
}

int ArchivingAndStorageSettings::diskFreeSpaceCheckTimeout() const
{
    return getInt(Storage::DiskFreeSpaceCheckFrequency, 30);
}

int ArchivingAndStorageSettings::notifyFreeSpaceLimit() const
{
    // The default -1 sends an empty text down the derived branch, while an explicit 0 is kept and
    // returned as 0.
    const int limit = getInt(Storage::NotifyFreeSpaceLimit, -1);
    if (limit >= 0)
        return limit;
    // Doubled in 64 bits and capped at INT_MAX. A limit of 5000 gives 10000; a limit of 1500000000
    // gives 3000000000, which is capped to 2147483647.
    const qint64 twice = 2 * qint64(ServicesSettings::instance()->freeDiskSpaceLimit());
    return int(qMin<qint64>(twice, std::numeric_limits<int>::max()));
}

bool ArchivingAndStorageSettings::overwriteImg() const { return getBool(Storage::OverwriteImage, false); }

int ArchivingAndStorageSettings::garbageCollectorStartTimeoutInHours() const
{
    return getInt(Storage::GarbageCollectorStartFrequency, 24);
}

int ArchivingAndStorageSettings::garbageCollectorStartTimeoutInMs() const
{
    // Example: the default 24 hours gives 86400000 ms. 600 hours gives 2160000000, which is
    // clamped to 2147483647. A negative stored value gives 0.
    const qint64 ms = qint64(garbageCollectorStartTimeoutInHours()) * 3600000;
    return int(qBound<qint64>(0, ms, std::numeric_limits<int>::max()));
}

// Every setter passes restartFlag true, so a changed value raises the restart-needed flag through
// BaseSettings::set. Storing the value already cached returns true without touching the database
// or the flag.
bool ArchivingAndStorageSettings::setCompressLevel(int level, QSharedPointer<SqlConnection> connection)
{
    return set(Archiving::CompressionLevel, level, connection, true);
}
bool ArchivingAndStorageSettings::setStoreDays(int days, QSharedPointer<SqlConnection> connection)
{
    return set(Archiving::StoreDays, days, connection, true);
}
bool ArchivingAndStorageSettings::setUncompresStoreDays(int days, QSharedPointer<SqlConnection> connection)
{
    return set(Archiving::CompressAfter, days, connection, true);
}
bool ArchivingAndStorageSettings::setStoreWorkerCollectCompresTaskCount(int count,
                                                                        QSharedPointer<SqlConnection> connection)
{
    return set(Workers::CompressionTaskCount, count, connection, true);
}
bool ArchivingAndStorageSettings::setStoreWorkerCollectRemoveTaskCount(int count,
                                                                       QSharedPointer<SqlConnection> connection)
{
    return set(Workers::AutoremoveTaskCount, count, connection, true);
}
bool ArchivingAndStorageSettings::setStorWorkerCollectUploadTaskCount(int count,
                                                                      QSharedPointer<SqlConnection> connection)
{
    return set(Workers::RegionalPacsTaskCount, count, connection, true);
}
bool ArchivingAndStorageSettings::setStorWorkerThreadsCount(int count, QSharedPointer<SqlConnection> connection)
{
    return set(Workers::ThreadCount, count, connection, true);
}
bool ArchivingAndStorageSettings::setStorWorkerTasksDelay(int delayMs, QSharedPointer<SqlConnection> connection)
{
    return set(Workers::Delay, delayMs, connection, true);
}
bool ArchivingAndStorageSettings::setRemoveOldSeriesByStorEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(Autoremove::ByStorageEnabled, enable, connection, true);
}
bool ArchivingAndStorageSettings::setRemoveByStorNotUploaded(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(Autoremove::RemoveNotUploadedEnabled, enable, connection, true);
}
bool ArchivingAndStorageSettings::setRemoveOldSeriesByStorThresold(int megabytes,
                                                                   QSharedPointer<SqlConnection> connection)
{
    // A negative argument stores the free-disk-space limit as it is at this moment, as a fixed
    // number, so the stored threshold stops following that limit; an argument of 0 is stored as 0
    // and left to the getter's fallback.
    const int value = megabytes < 0 ? ServicesSettings::instance()->freeDiskSpaceLimit() : megabytes;
    return set(Autoremove::Threshold, value, connection, true);
}
bool ArchivingAndStorageSettings::setRemoveOldSeriesByStorTaskCount(int count,
                                                                    QSharedPointer<SqlConnection> connection)
{
    return set(Workers::AutoremoveByStorageTaskCount, count, connection, true);
}
bool ArchivingAndStorageSettings::setDiskFreeSpaceCheckTimeout(int seconds, QSharedPointer<SqlConnection> connection)
{
    // Values below 10 are raised to 10 before storing, so 3 stores 10; the getter applies no such
    // floor to what it reads.
    return set(Storage::DiskFreeSpaceCheckFrequency, qMax(seconds, 10), connection, true);
}
bool ArchivingAndStorageSettings::setNotifyFreeSpaceLimit(int megabytes, QSharedPointer<SqlConnection> connection)
{
    // Stored as given: a negative value makes notifyFreeSpaceLimit fall back to twice the
    // free-disk-space limit.
    return set(Storage::NotifyFreeSpaceLimit, megabytes, connection, true);
}
bool ArchivingAndStorageSettings::setOverwriteImg(bool overwrite, QSharedPointer<SqlConnection> connection)
{
    return set(Storage::OverwriteImage, overwrite, connection, true);
}
bool ArchivingAndStorageSettings::setGarbageCollectorStartTimeoutHour(int hours,
                                                                      QSharedPointer<SqlConnection> connection)
{
    // Hours are stored unconverted; the millisecond value and its clamp are worked out each time
    // garbageCollectorStartTimeoutInMs reads them.
    return set(Storage::GarbageCollectorStartFrequency, hours, connection, true);
}
