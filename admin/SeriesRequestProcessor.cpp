/*
 * Serves one series of the archive, addressed by its instance UID in the path. findSeries loads
 * the row, answering 500 on a database failure and 404 when the series is missing, and every
 * handler except the zip download starts with it. findSeriesObjects returns raw record pointers
 * that each caller frees, with qDeleteAll or a unique_ptr. getSeries chooses JSON or zip by the
 * negotiated type. deleteSeries removes the rows, passes the files to a background thread and then
 * drops the parent study once it has no series left.
 */
#include "admin/SeriesRequestProcessor.h"

#include "database/archive/ArchiveSerializers.h"
#include "admin/DeleteFilesThread.h"
#include "admin/ObjectsRequestProcessor.h"
#include "admin/StudiesRequestProcessor.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/StudyDAO.h"
#include "dicomweb/render/RenderUtils.h"

#include <QJsonArray>
#include <QThreadPool>

#include <memory>

namespace {

// The series of the path: false with the answer on a database failure or
// when there is no such series.
bool findSeries(const AdminParams& params, std::unique_ptr<Series>& owned, Http::ResponseData& answer)
{
    Series* series = nullptr;
    if (!DAOFacade::getDicomSeries(params.value(seriesParamSeriesUid), series)) {
        answer = Http::internalServerError();
        return false;
    }
    // Ownership passes to owned before the null check, so the caller's unique_ptr frees the record
    // on every return.
    owned.reset(series);
    if (!series) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

// The records of the series' objects in series and instance order; the
// caller deletes them.
bool findSeriesObjects(const Series& series, QVector<DicomObject*>& objects)
{
    DicomValuesHolder keys;
    keys.setValue(SeriesInstanceUID, series.getSeriesInstanceUid());
    // Only the series UID is set as a key, so every object of that series matches.
    return DAOFacade::findDicomObjects(keys, objects);
}

Http::ResponseData processApplicationJSonGetRequest(const AdminParams& params)
{
    std::unique_ptr<Series> series;
    Http::ResponseData answer;
    if (!findSeries(params, series, answer))
        return answer;
    return Http::json(SeriesSerializer::serializeSeries(series.get(), true));
}

Http::ResponseData processApplicationZipGetRequest(const AdminParams& params)
{
    const QString uid = params.value(seriesParamSeriesUid);
    QStringList paths;
    // The zip path works from the file paths alone, without loading the series row.
    if (!DicomObjectsDAO::getObjectPathsBySeries(uid, paths))
        return Http::internalServerError();
    // A series with no stored objects counts as not found.
    if (paths.isEmpty())
        return Http::notFound();
    // For a UID 1.2.3 the header part reads filename="series_1.2.3".
    return ArchiveDownload::zipAnswer(paths, uid, QStringLiteral("filename=\"series_%1\"").arg(uid),
                                      QStringLiteral("SeriesRequestProcessor"));
}

} // namespace

Http::ResponseData SeriesRequestProcessor::getSeries(const Http::Request& request, const AdminParams& params)
{
    const QString type = ArchiveDownload::chooseType(request);
    if (type == ContentTypes::ApplicationJSon)
        return processApplicationJSonGetRequest(params);
    if (type == ContentTypes::ApplicationZip)
        return processApplicationZipGetRequest(params);
    // Any other type answers 406, naming the two types offered.
    return AdminRequest::notAcceptable({ContentTypes::ApplicationJSon, ContentTypes::ApplicationZip});
}

Http::ResponseData SeriesRequestProcessor::getSeriesObjectsList(const Http::Request&, const AdminParams& params)
{
    std::unique_ptr<Series> series;
    Http::ResponseData answer;
    if (!findSeries(params, series, answer))
        return answer;
    QVector<DicomObject*> objects;
    const bool ok = findSeriesObjects(*series, objects);
    // The list is serialized before the records are freed, since serialization reads them.
    const QByteArray list = ok ? DicomObjectSerializer::objectList(objects) : QByteArray();
    const int size = objects.size();
    // The records are freed on both paths, including whatever a failed query left in the vector.
    qDeleteAll(objects);
    if (!ok)
        return Http::internalServerError();
    return AdminRequest::jsonList(Http::jsonText(list), size);
}

Http::ResponseData SeriesRequestProcessor::deleteSeries(const Http::Request&, const AdminParams& params)
{
    std::unique_ptr<Series> series;
    Http::ResponseData answer;
    if (!findSeries(params, series, answer))
        return answer;
    const QString uid = series->getSeriesInstanceUid();
    int studyId = 0;
    // Read before removeSeries, while the series row still links the UID to its study; a failed
    // lookup does not stop the removal.
    const bool studyKnown = DAOFacade::getStudyIdForSeries(uid, studyId);
    QStringList paths;
    // The paths are gathered before the rows go, since they are found through the series.
    if (!DicomObjectsDAO::getObjectPathsBySeries(uid, paths))
        return Http::internalServerError();
    if (!DAOFacade::removeSeries(uid))
        return Http::internalServerError();
    // The files are deleted on the global pool after the rows are removed, and the answer does not
    // wait for the deletion to finish.
    QThreadPool::globalInstance()->start(new DeleteFilesThread(paths, QString()));
    // Without the study's id nothing tells whether the study is now empty;
    // it is left for the clean-up of empty studies.
    if (!studyKnown) {
        LOG_WARN(LogRanks::http, -1) << "SeriesRequestProcessor: Can not find study for series " << uid
                                     << ". An empty study may remain";
        return Http::noContent();
    }
    int left = 0;
    // A failed count only logs: the series is already gone, so the answer stays 204.
    if (!SeriesDAO::getSeriesCount(studyId, left)) {
        LOG_WARN(LogRanks::http, -1) << "SeriesRequestProcessor: Can not find series for study with id " << studyId
                                     << ". An empty study may remain";
    } else if (left == 0 && !StudyDAO::remove(studyId)) {
        LOG_WARN(LogRanks::http, -1) << "SeriesRequestProcessor: Empty study with id " << studyId
                                     << " was not removed";
    }
    return Http::noContent();
}

Http::ResponseData SeriesRequestProcessor::moveSeries(const Http::Request& request, const AdminParams& params)
{
    int aeTitleId = 0;
    // The destination is read before the series lookup, so a bad body answers 400 even for an
    // unknown series.
    if (!ArchiveMove::destinationId(request, aeTitleId))
        return Http::badRequest(QString());
    std::unique_ptr<Series> series;
    Http::ResponseData answer;
    if (!findSeries(params, series, answer))
        return answer;
    // The move is queued by the series' database id at series level, not by its UID.
    return ArchiveMove::moveTo(aeTitleId, SeriesLevel, series->getDatabaseId());
}

Http::ResponseData SeriesRequestProcessor::getSeriesThumbnail(const Http::Request&, const AdminParams& params)
{
    // Width and height of the square thumbnail in pixels.
    static const int side = 150;
    std::unique_ptr<Series> series;
    Http::ResponseData answer;
    if (!findSeries(params, series, answer))
        return answer;
    QVector<DicomObject*> objects;
    const bool found = findSeriesObjects(*series, objects);
    // Only the first object in series and instance order is drawn.
    const std::unique_ptr<DicomObject> first(objects.isEmpty() ? nullptr : objects.takeFirst());
    qDeleteAll(objects);
    // A series with no objects answers 500 here, not 404.
    if (!found || !first)
        return Http::internalServerError();

    const QString format = QStringLiteral("jpeg");
    QImage picture;
    // renderFirstFrame fills answer itself when it fails.
    if (!renderFirstFrame(first.get(), format, picture, answer))
        return answer;
    bool ok = false;
    // The frame is first scaled to fit 150 by 150 with its aspect kept, then brought to the full
    // square with a black border.
    picture = RenderUtils::makeThumbnailWithKeepingAspectRatio(picture, side, side, ok);
    if (!ok)
        return Http::internalServerError();
    picture = RenderUtils::makeThumbnailWithBorder(picture, side, side, QColor(Qt::black), ok);
    if (!ok)
        return Http::internalServerError();
    return pictureAnswer(picture, format);
}
