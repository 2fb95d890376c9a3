#include "dicom/store/StorageUtils.h"

#include "database/DAOFacade.h"
#include "database/archive/DicomStorageDevice.h"
#include "settings/ServicesSettings.h"

DicomStorageDevice* StorageUtils::getAppropriateStorageDevice(int sizeMb)
{
    QVector<DicomStorageDevice*> devices;
    DAOFacade::getEnabledStorageDevices(devices);
    const int reserve = ServicesSettings::instance()->freeDiskSpaceLimit();
    const int need = sizeMb + reserve;

    DicomStorageDevice* chosen = nullptr;
    for (const DicomStorageDevice* device : devices) {
        if (device->getFreeSpace() > need) {
            chosen = device->copy();
            chosen->setFreeSpace(device->getFreeSpace() - reserve);
            break;
        }
    }
    qDeleteAll(devices);
    return chosen;
}
