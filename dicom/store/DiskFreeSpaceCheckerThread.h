#pragma once

#include <QList>
#include <QThread>

// Measures the free space of every enabled storage device at start and then
// every "storage/disk_free_space_check_frequency" seconds, stores it for the
// storage choice of the store pipelines, raises the running-out,
// free-space-is-over and unavailable-storage events once per device for the
// life of the process, and asks for removals on a device below the
// auto-removal threshold.
//
// The three lists are touched only by updateDeviceFreeSpace(), which runs on
// this thread alone (the first measurement, then the timer's), so they need
// no lock.
class DiskFreeSpaceCheckerThread : public QThread
{
    Q_OBJECT
public:
    explicit DiskFreeSpaceCheckerThread(QObject* parent = nullptr);
    ~DiskFreeSpaceCheckerThread() override;

    // One measurement of all enabled devices.
    void updateDeviceFreeSpace();

signals:
    void freeUpStorage(int storageDeviceId);

protected:
    void run() override;

private:
    QList<int> runningOutNotified;
    QList<int> freeSpaceIsOverNotified;
    QList<int> unavailableNotified;
};
