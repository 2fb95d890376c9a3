#pragma once

#include "admin/AdminJson.h"
#include "database/archive/DicomStorageDevice.h"

#include <QJsonObject>

// The JSON form of a storage device.
namespace StorageDeviceSerializer {
QJsonObject serialize(const DicomStorageDevice& device);
// Free space 0; a body without an id, or with 0, takes `id`.
DicomStorageDevice deserialize(const QJsonObject& json, int id);
const QList<QString>& mandatoryFields();
} // namespace StorageDeviceSerializer

// The storage devices: listed with their free space, added, changed and
// removed, a removal taking the device's instance rows and, on request, its
// files with it.
class StoragesRequestProcessor
{
public:
    static Http::ResponseData getStoragesList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData insertStorage(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getStorageInfo(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateStorageInfo(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteStorage(const Http::Request& request, const AdminParams& params);
};
