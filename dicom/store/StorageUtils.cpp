/*
 * Picks the storage device for a received file. getAppropriateStorageDevice reads the enabled
 * devices from the database and hands them to chooseStorageDevice, which takes the first one whose
 * free space is above the size plus the reserve that spaceNeeded adds.
 */
#include "dicom/store/StorageUtils.h"

#include "database/DAOFacade.h"
#include "database/archive/DicomStorageDevice.h"
#include "settings/ServicesSettings.h"

DicomStorageDevice* StorageUtils::getAppropriateStorageDevice(int sizeMb)
{
    QVector<DicomStorageDevice*> read;
    DAOFacade::getEnabledStorageDevices(read);
    // The read devices are wrapped in shared pointers, so they are deleted when this function
    // returns; the caller keeps only the copy that chooseStorageDevice makes.
    QVector<QSharedPointer<DicomStorageDevice>> devices;
    for (DicomStorageDevice* device : read)
        devices.append(QSharedPointer<DicomStorageDevice>(device));
    return chooseStorageDevice(devices, sizeMb);
}

int StorageUtils::spaceNeeded(int sizeMb)
{
    return sizeMb + ServicesSettings::instance()->freeDiskSpaceLimit();
}

DicomStorageDevice* StorageUtils::chooseStorageDevice(const QVector<QSharedPointer<DicomStorageDevice>>& devices,
                                                      int sizeMb)
{
    const int need = spaceNeeded(sizeMb);
    // With sizeMb 20 and a limit of 500, need is 520 and reserve is 500.
    const int reserve = need - sizeMb;

    DicomStorageDevice* chosen = nullptr;
    for (const auto& device : devices) {
        // The test is strict: a device with exactly 520 free does not take the 20 MiB file. With
        // 1000 free it does, and the copy reports 500.
        if (device->getFreeSpace() > need) {
            chosen = device->copy();
            chosen->setFreeSpace(device->getFreeSpace() - reserve);
            break;
        }
    }
    return chosen;
}
