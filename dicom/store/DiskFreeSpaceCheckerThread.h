#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// Measures the free space of every enabled storage device at start and then
// every "storage/disk_free_space_check_frequency" seconds, stores it for the
// storage choice of the store pipelines, raises the running-out,
// free-space-is-over and unavailable-storage events when a device enters
// that condition (once, whichever of the processes sharing the database
// sees it first), and asks for removals on a device below the auto-removal
// threshold.
class DiskFreeSpaceCheckerThread : public QThread
{
    Q_OBJECT
public:
    explicit DiskFreeSpaceCheckerThread(QObject* parent = nullptr);
    ~DiskFreeSpaceCheckerThread() override;

    // One measurement of all enabled devices.
    void updateDeviceFreeSpace();

    // Starts the thread, which measures at once.
    void startMeasuring();
    // Returns once the first measurement since startMeasuring() is stored,
    // or after waitMs when a device's file system does not answer; false
    // then.
    bool waitForFirstMeasurement(int waitMs);

signals:
    void freeUpStorage(int storageDeviceId);

protected:
    void run() override;

private:
    QMutex m_mutex;
    QWaitCondition m_measuredChanged;
    bool m_measured = false;
};
