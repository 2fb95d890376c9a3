#pragma once

#include <QSharedPointer>
#include <QVector>

class DicomStorageDevice;

// The storage choice shared by the C-STORE and the DICOMweb store pipelines.
class StorageUtils
{
public:
    // The first enabled device, in the order of their IDs, whose free space
    // as last measured by the free-space checker is strictly above `sizeMb`
    // plus the reserve ("dicom/free_disk_space_limit"). The copy that
    // is returned (owned by the caller) carries that free space less the
    // reserve. Null when no device qualifies or the devices cannot be read.
    static DicomStorageDevice* getAppropriateStorageDevice(int sizeMb);
    // The free space, in MiB, that a device must have more than to take a
    // file of `sizeMb`: the size plus the reserve.
    static int spaceNeeded(int sizeMb);
    // The same choice among `devices`, the enabled devices as read already
    // (in the order of their IDs).
    static DicomStorageDevice* chooseStorageDevice(const QVector<QSharedPointer<DicomStorageDevice>>& devices,
                                                   int sizeMb);
};
