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
    // Records `condition` (an event type, or 0 for a device with room) as the
    // device's announced condition. `changed` is true only for the one caller
    // that moved it there, so that of several processes measuring the same
    // device only one announces a change.
    static bool recordCondition(int id, int condition, bool& changed);
    // `id` receives the new row's ID (0 when the driver could not report it).
    static bool insert(const DicomStorageDevice& device, int& id);
    static bool update(const DicomStorageDevice& device);
    static bool remove(const DicomStorageDevice& device);
};
