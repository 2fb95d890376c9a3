/*
 * Answers the admin HTTP requests on storage devices through DAOFacade: listing them, reading one,
 * adding, changing and deleting them, with JSON bodies converted by StorageDeviceSerializer.
 * findDevice and readDevice turn the path id and the request body into a device or a ready error
 * answer, so each handler returns that answer at the first failed step. A deletion gathers the
 * file paths if asked, removes the device's instance rows, cleans series and studies, removes the
 * device row, then hands the files lying under the device folder to a DeleteFilesThread in the
 * global thread pool.
 */
#include "admin/StoragesRequestProcessor.h"

#include "admin/DeleteFilesThread.h"
#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/DAOFacade.h"

#include <QJsonArray>
#include <QThreadPool>

namespace {

const QString ID = QStringLiteral("id");
const QString STORAGE_PATH = QStringLiteral("storagePath");
const QString ENABLED = QStringLiteral("enabled");
const QString FREE_SPACE = QStringLiteral("freeSpace");
const QString STORAGE_ID = QStringLiteral("storage-id");

int pathId(const AdminParams& params)
{
    // A missing or non-numeric storage-id becomes 0, which is then looked up like any other id.
    return params.value(STORAGE_ID).toInt();
}

// The device of the path: false on a database failure; a null device when
// no row has the id.
bool findDevice(const AdminParams& params, QSharedPointer<DicomStorageDevice>& device, Http::ResponseData& answer)
{
    if (!DAOFacade::getStorageDevice(pathId(params), device)) {
        answer = Http::internalServerError();
        return false;
    }
    if (!device) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

// The body as a record with its free space measured, or the refusal.
bool readDevice(const Http::Request& request, int id, DicomStorageDevice& device, Http::ResponseData& answer)
{
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(request, StorageDeviceSerializer::mandatoryFields(), &parsed);
    // The answer getRequestJson filled in is dropped, so a missing mandatory field, unparsable
    // JSON and an empty object all give a plain 400.
    if (parsed.code != Http::Ok || body.isEmpty()) {
        answer = Http::badRequest();
        return false;
    }
    device = StorageDeviceSerializer::deserialize(body, id);
    // Free space is measured on disk only for an enabled device; a disabled one is stored with 0.
    // The megabyte count is narrowed to int.
    device.setFreeSpace(device.isEnabled()
                            ? static_cast<int>(DiskUtils::getFreeDiskSpaceInMegaBytes(device.getStoragePath()))
                            : 0);
    return true;
}

} // namespace

namespace StorageDeviceSerializer {

QJsonObject serialize(const DicomStorageDevice& device)
{
    return QJsonObject{{ID, device.getID()},
                       {STORAGE_PATH, device.getStoragePath()},
                       {ENABLED, device.isEnabled()},
                       {FREE_SPACE, device.getFreeSpace()}};
}

DicomStorageDevice deserialize(const QJsonObject& json, int id)
{
    // A missing or non-numeric id also reads as 0. With id 9 passed in, a body holding "id": 5
    // gives device 5, while one holding "id": 0 or no id gives device 9.
    int deviceId = json.value(ID).toInt(0);
    if (deviceId == 0)
        deviceId = id;
    // Free space is always 0 here; readDevice measures it afterwards.
    return DicomStorageDevice(deviceId, json.value(STORAGE_PATH).toString(), json.value(ENABLED).toBool(false), 0);
}

const QList<QString>& mandatoryFields()
{
    static const QList<QString> fields{STORAGE_PATH, ENABLED};
    return fields;
}

} // namespace StorageDeviceSerializer

Http::ResponseData StoragesRequestProcessor::getStoragesList(const Http::Request&, const AdminParams&)
{
    QVector<DicomStorageDevice*> devices;
    const bool ok = DAOFacade::getStorageDevices(devices);
    QJsonArray list;
    // Each device returned is owned here and deleted after it is serialized, even when ok is
    // false, so the status is only checked once the list is freed.
    for (DicomStorageDevice* device : devices) {
        list.append(StorageDeviceSerializer::serialize(*device));
        delete device;
    }
    if (!ok)
        return Http::internalServerError();
    return AdminRequest::jsonList(list);
}

Http::ResponseData StoragesRequestProcessor::getStorageInfo(const Http::Request&, const AdminParams& params)
{
    QSharedPointer<DicomStorageDevice> device;
    Http::ResponseData answer;
    if (!findDevice(params, device, answer))
        return answer;
    return Http::json(StorageDeviceSerializer::serialize(*device));
}

Http::ResponseData StoragesRequestProcessor::insertStorage(const Http::Request& request, const AdminParams&)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    DicomStorageDevice device(0, QString());
    Http::ResponseData answer;
    // Passing 0 keeps any id the body names; the database id replaces it after the insert.
    if (!readDevice(request, 0, device, answer))
        return answer;
    int newId = 0;
    if (!DAOFacade::insertDicomStorageDevice(device, newId))
        return Http::internalServerError();
    // The answer body and the Location header both name the row the database created.
    device.setID(newId);
    answer = AdminRequest::jsonWithCode(StorageDeviceSerializer::serialize(device), Http::Created);
    answer.headers.addHeader(Http::Headers::Location, QStringLiteral("/v2/storages/%1").arg(newId));
    return answer;
}

Http::ResponseData StoragesRequestProcessor::updateStorageInfo(const Http::Request& request, const AdminParams& params)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    QSharedPointer<DicomStorageDevice> existing;
    Http::ResponseData answer;
    if (!findDevice(params, existing, answer))
        return answer;
    DicomStorageDevice device(0, QString());
    if (!readDevice(request, existing->getID(), device, answer))
        return answer;
    // The row checked above is the row changed, whatever id the body names.
    device.setID(existing->getID());
    if (!DAOFacade::updateDicomStorageDevice(device))
        return Http::internalServerError();
    QSharedPointer<DicomStorageDevice> stored;
    // The row is read back so the answer shows what was stored; if it is gone by then the answer
    // is 404.
    if (!findDevice(params, stored, answer))
        return answer;
    return Http::json(StorageDeviceSerializer::serialize(*stored));
}

Http::ResponseData StoragesRequestProcessor::deleteStorage(const Http::Request& request, const AdminParams& params)
{
    QSharedPointer<DicomStorageDevice> device;
    Http::ResponseData answer;
    if (!findDevice(params, device, answer))
        return answer;
    bool present = false;
    const QString removeFiles = AdminRequest::queryItem(request, QStringLiteral("remove-files"), &present);
    QStringList paths;
    // An absent parameter or "false" in any case removes rows only. "true" reads the paths now,
    // while the instance rows that hold them still exist. Any other value gets 400 before anything
    // is changed.
    if (present) {
        if (removeFiles.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            if (!DAOFacade::getDicomObjectPathsByStorage(device->getID(), paths))
                return Http::internalServerError();
        } else if (removeFiles.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0) {
            return Http::badRequest();
        }
    }
    if (!DAOFacade::removeDicomObjectsByStorage(device->getID()))
        return Http::internalServerError();
    // A failed cleanup is only logged; the device is still removed.
    if (!DAOFacade::cleanSeriesAndStudies())
        LOG_WARN(LogRanks::http, -1) << "Error cleaning empty series and studies";
    if (!DAOFacade::removeDicomStorageDevice(*device))
        return Http::internalServerError();
    // Only files inside the device's folder are deleted, whatever the rows say.
    QStringList inside;
    for (const QString& path : paths) {
        if (DiskUtils::isPathUnder(path, device->getStoragePath()))
            inside.append(path);
    }
    if (!inside.isEmpty())
        QThreadPool::globalInstance()->start(new DeleteFilesThread(inside, device->getStoragePath()));
    return Http::noContent();
}
