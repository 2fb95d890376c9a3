/*
 * Measures the free space of the enabled storage devices on a thread of its own. run() measures
 * once, logs the devices above the reserve and wakes any waiters, then keeps measuring from a
 * timer in the thread's event loop. startMeasuring() and waitForFirstMeasurement() share
 * m_measured under m_mutex, so a caller can block until the first measurement after a start is
 * stored. Each measurement writes the free space to the database and records a condition for each
 * device there. An event is emitted only when that recorded condition changed, and freeUpStorage
 * is emitted for devices under the auto-removal threshold.
 */
#include "dicom/store/DiskFreeSpaceCheckerThread.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "events/EventSource.h"
#include "events/FreeSpaceIsOverEvent.h"
#include "events/RunningOutFreeSpaceEvent.h"
#include "events/UnavailableStorageEvent.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <climits>
#include <memory>

namespace {
constexpr int listColumnWidth = 50;
// The recorded condition of a device with room above the notify level; the
// others are the types of the events that announce them.
constexpr int roomCondition = 0;
} // namespace

DiskFreeSpaceCheckerThread::DiskFreeSpaceCheckerThread(QObject* parent) : QThread(parent) {}

DiskFreeSpaceCheckerThread::~DiskFreeSpaceCheckerThread() = default;

void DiskFreeSpaceCheckerThread::startMeasuring()
{
    {
        QMutexLocker lock(&m_mutex);
        // Reset before start() so that a waiter waits for this run's first measurement, not for a
        // flag left true by an earlier run.
        m_measured = false;
    }
    start();
}

bool DiskFreeSpaceCheckerThread::waitForFirstMeasurement(int waitMs)
{
    QMutexLocker lock(&m_mutex);
    // One deadline covers the whole wait, so repeated or spurious wake-ups cannot stretch it past
    // waitMs.
    QDeadlineTimer deadline(waitMs);
    while (!m_measured) {
        if (!m_measuredChanged.wait(&m_mutex, deadline)) {
            Log::warning(QStringLiteral("The free space of the storage devices is not measured after %1 ms: until it "
                                        "is, a store finds no device with the free space it needs")
                             .arg(waitMs));
            return false;
        }
    }
    return true;
}

void DiskFreeSpaceCheckerThread::run()
{
    // Measured before listing, so the free space logged below is the one just stored.
    updateDeviceFreeSpace();

    QVector<DicomStorageDevice*> devices;
    DAOFacade::getEnabledStorageDevices(devices);
    if (devices.isEmpty()) {
        Log::info(QStringLiteral("Available storage devices not found"));
    } else {
        Log::info(QStringLiteral("Available storage devices: "));
        const int reserve = ServicesSettings::instance()->freeDiskSpaceLimit();
        for (const DicomStorageDevice* device : devices) {
            // Only devices above the reserve are listed, each path padded to 50 columns and
            // followed by its free space.
            if (device->getFreeSpace() > reserve)
                Log::info(device->getStoragePath().leftJustified(listColumnWidth, QLatin1Char(' '))
                          + QString::number(device->getFreeSpace()));
        }
    }
    // The devices returned by getEnabledStorageDevices are deleted here by the caller.
    qDeleteAll(devices);
    {
        QMutexLocker lock(&m_mutex);
        m_measured = true;
        // Set and woken under the mutex: each waiter sees m_measured true once it gets the lock
        // back.
        m_measuredChanged.wakeAll();
    }

    // Measurements stay on this thread: a storage whose file system hangs
    // (a dead network mount) must not stall the main event loop.
    QTimer timer;
    // The timer is created inside run(), so it belongs to this thread and fires in the exec() loop
    // below; DirectConnection runs the measurement right there.
    connect(&timer, &QTimer::timeout, &timer, [this] { updateDeviceFreeSpace(); }, Qt::DirectConnection);
    // The setting is in seconds; e.g. 300 becomes 300000 ms.
    timer.start(ArchivingAndStorageSettings::instance()->diskFreeSpaceCheckTimeout() * 1000);
    exec();
}

void DiskFreeSpaceCheckerThread::updateDeviceFreeSpace()
{
    ServicesSettings* services = ServicesSettings::instance();
    ArchivingAndStorageSettings* storage = ArchivingAndStorageSettings::instance();
    const int reserve = services->freeDiskSpaceLimit();
    const int notifyLevel = storage->notifyFreeSpaceLimit();
    const bool autoRemove = storage->removeOldSeriesByStorEnable();
    const int removeThreshold = storage->removeOldSeriesByStorThresold();

    QVector<DicomStorageDevice*> devices;
    DAOFacade::getEnabledStorageDevices(devices);
    bool anyRoom = false;
    for (const DicomStorageDevice* device : devices) {
        const int id = device->getID();
        const QString& path = device->getStoragePath();
        // Clamped because the stored free space is an int; any larger measured value is stored as
        // INT_MAX.
        const int freeSpace =
            static_cast<int>(qMin<quint64>(DiskUtils::getFreeDiskSpaceInMegaBytes(path), quint64(INT_MAX)));
        DAOFacade::updateDeviceFreeSpace(id, freeSpace);

        // The device is in one condition at a time; the database keeps the
        // one last announced, so that a second process measuring the same
        // device, or this one after a restart, does not announce it again.
        int condition = roomCondition;
        // Example with a reserve of 500 and a notify level of 2000: 0 is unavailable, 400 is over,
        // 500 is still over, 1200 is running out and 3000 is room.
        if (freeSpace == 0) {
            // A file system that cannot be queried measures 0.
            Log::info(QStringLiteral("Disk %1 is enabled but unavailable").arg(path));
            condition = UnavailableStorageEventType;
        } else if (freeSpace <= reserve) {
            condition = FreeSpaceIsOverEventType;
        } else {
            anyRoom = true;
            if (freeSpace < notifyLevel)
                condition = RunningOutFreeSpaceEventType;
        }
        bool changed = false;
        // An event goes out only when the condition was recorded and differs from the stored one;
        // a return to room is recorded but announces nothing.
        if (DicomStorageDevicesDAO::recordCondition(id, condition, changed) && changed) {
            if (condition == RunningOutFreeSpaceEventType)
                emit EventSource::getInstance()->sendEvent(RunningOutFreeSpaceEvent(id, freeSpace, path));
            else if (condition == FreeSpaceIsOverEventType)
                emit EventSource::getInstance()->sendEvent(FreeSpaceIsOverEvent(id, path));
            else if (condition == UnavailableStorageEventType)
                emit EventSource::getInstance()->sendEvent(UnavailableStorageEvent(id, path));
        }

        // An unavailable device, measured at 0, is never offered for removal.
        if (autoRemove && freeSpace > 0 && freeSpace < removeThreshold)
            emit freeUpStorage(id);
    }
    qDeleteAll(devices);
    // Also logged when no device is enabled at all.
    if (!anyRoom)
        Log::info(QStringLiteral("All devices have no free space"));
}
