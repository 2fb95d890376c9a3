#pragma once

#include <QSharedPointer>
#include <QVector>

class DicomStorageDevice;

// Rows of DICOM_STORAGE_DEVICES: the storage directories. Each call uses a
// pooled connection of its own; records appended to vectors belong to the caller.
class DicomStorageDevicesDAO
{
public:
    static bool getAll(QVector<DicomStorageDevice*>& devices);
    static bool get(int id, QSharedPointer<DicomStorageDevice>& device);
    static bool getEnabledDevices(QVector<DicomStorageDevice*>& devices);
    static bool updateFreeSize(int id, int freeSpace);
    // `id` receives the new row's ID (0 when the driver could not report it).
    static bool insert(const DicomStorageDevice& device, int& id);
    static bool update(const DicomStorageDevice& device);
    static bool remove(const DicomStorageDevice& device);
};
