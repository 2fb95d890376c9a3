/*
 * Serves admin requests on studies: a paged, filtered and sorted list, one study as JSON or as a
 * ZIP chosen by the Accept header, its series, deletion with its files, and a C-MOVE of the study
 * to a configured AE title. Handlers that need the study look it up first and answer 500 on a
 * database failure and 404 when it is absent, before any other work. ArchiveDownload builds a ZIP
 * in the work folder and streams it from an open handle after the name has been removed.
 * ArchiveMove checks the peer with an echo, then sends the images one by one and reports the
 * counts.
 */
#include "admin/StudiesRequestProcessor.h"

#include "admin/ArchiveCreator.h"
#include "database/archive/ArchiveSerializers.h"
#include "admin/DeleteFilesThread.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/archive/StudyDAO.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/PeerAvailability.h"
#include "dicom/retrieve/GetMoveHandlersFactory.h"
#include "dicom/retrieve/IGetMoveHandler.h"
#include "http-server/StaticResourcesMiddleware.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QTime>
#include <QUuid>

#include <memory>

using namespace StudySerializer;

namespace {

// The study of the path: false with the answer on a database failure or
// when there is no such study.
bool findStudy(const AdminParams& params, std::unique_ptr<Study>& owned, Http::ResponseData& answer)
{
    Study* study = nullptr;
    if (!DAOFacade::getDicomStudy(params.value(studyParamStudyUid), study)) {
        answer = Http::internalServerError();
        return false;
    }
    // Ownership is taken before the null check, so the study is freed on every path.
    owned.reset(study);
    if (!study) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

Http::ResponseData getStudyAsJson(const AdminParams& params)
{
    std::unique_ptr<Study> study;
    Http::ResponseData answer;
    if (!findStudy(params, study, answer))
        return answer;
    return Http::json(serializeStudy(study.get()));
}

Http::ResponseData getStudyAsZip(const AdminParams& params)
{
    const QString uid = params.value(studyParamStudyUid);
    QStringList paths;
    if (!DAOFacade::getDicomObjectPathsByStudy(uid, paths))
        return Http::internalServerError();
    // A study with no stored objects gets 404, the same as an unknown UID.
    if (paths.isEmpty())
        return Http::notFound();
    return ArchiveDownload::zipAnswer(paths, uid, QStringLiteral("filename=\"study_%1\"").arg(uid),
                                      QStringLiteral("StudyRequestProcessor"));
}

} // namespace

DicomValuesHolder parseSelectParameters(const QUrlQuery& query)
{
    // Values are fully decoded, so percent escapes are resolved before the keys are set; empty
    // values set no key.
    const auto value = [&query](const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); };
    DicomValuesHolder keys;
    const auto set = [&keys](KeysDicom key, const QString& text) {
        if (!text.isEmpty())
            keys.setValue(key, text);
    };
    set(PatientName, value(studyParamPatientName).replace(QLatin1Char('+'), QLatin1Char(' ')));
    set(PatientID, value(studyParamPatientId));
    set(PatientSex, value(studyParamPatientSex));
    set(PatientBirthDate, value(studyParamPatientDob));
    set(StudyDate, value(studyParamDate));
    set(AccessionNumber, value(studyParamAccessionNumber));
    set(ModalitiesInStudy, value(studyParamModality).replace(QLatin1Char('|'), QLatin1Char('\\')));
    const QString after = value(studyParamDateAfter);
    const QString before = value(studyParamDateBefore);
    // A range replaces any plain date set above: after 20200101 with no before gives "20200101-",
    // and before alone gives "-20200101".
    if (!after.isEmpty() || !before.isEmpty())
        keys.setValue(StudyDate, QStringLiteral("%1-%2").arg(after, before));
    return keys;
}

namespace ArchiveDownload {

QString chooseType(const Http::Request& request)
{
    // Returns whichever of JSON or ZIP the Accept header prefers; getStudyInfo answers 406 for any
    // other result.
    return Http::getAcceptedType(request.headers.getHeaderValues(Http::Headers::Accept),
                                 {ContentTypes::ApplicationJSon, ContentTypes::ApplicationZip});
}

Http::ResponseData zipAnswer(const QStringList& paths, const QString& uid, const QString& disposition,
                             const QString& who)
{
    const QString folder = ServicesSettings::instance()->workFolder();
    // The work folder is created on demand; if that fails, nothing is archived.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        LOG_WARN(LogRanks::http, -1) << who << ": Can not create temporary directory " << folder;
        return Http::internalServerError();
    }
    // The UID and the time alone would give two downloads started in the
    // same millisecond one file; the random part keeps them apart.
    const QString zipPath = QStringLiteral("%1/%2_%3_%4.zip")
                                .arg(folder, uid, QTime::currentTime().toString(QStringLiteral("hhmmsszzz")),
                                     QUuid::createUuid().toString(QUuid::Id128));
    if (!ArchiveCreator::createArchive(zipPath, paths, QString()))
        return Http::internalServerError();
    auto file = std::make_shared<QFile>(zipPath);
    if (!file->open(QIODevice::ReadOnly)) {
        QFile::remove(zipPath);
        return Http::internalServerError();
    }
    // The open handle keeps the content readable while the body is sent
    // from it; the name is gone at once, whatever becomes of the answer.
    const qint64 size = file->size();
    QFile::remove(zipPath);
    Http::ResponseData answer;
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::ApplicationZip);
    answer.headers.setHeader(Http::Headers::ContentDisposition, disposition);
    answer.body = Http::ResponseBody(std::make_unique<Http::FileBodyWriter>(file, 0, size));
    return answer;
}

} // namespace ArchiveDownload

namespace ArchiveMove {

bool destinationId(const Http::Request& request, int& aeTitleId)
{
    bool present = false;
    const QString text = AdminRequest::queryItem(request, QStringLiteral("aetitle-id"), &present);
    bool ok = false;
    // Surrounding spaces are ignored, so " 12 " gives 12; text that is not a base-10 number fails,
    // and so does a missing parameter.
    aeTitleId = text.trimmed().toInt(&ok, 10);
    return present && ok;
}

Http::ResponseData moveTo(int aeTitleId, QueryRetrieveLevels level, int databaseId)
{
    const QSharedPointer<AETitle> destination = AETitlesCache::getInstance()->findAETitle(aeTitleId);
    if (!destination)
        return Http::notFound();
    QString echoResult;
    // An unreachable peer is not an HTTP error: the answer is 200 with success false and the echo
    // message.
    if (!DicomUtils::checkForClientAvailability(destination.data(), echoResult, 3))
        return Http::json(QJsonObject{{SUCCESS, false}, {MESSAGE, echoResult}});

    const std::unique_ptr<IGetMoveHandler> handler(
        GetMoveHandlersFactory::createCMoveHandler(destination.data(), nullptr, 1));
    // A handler that cannot be created or initialized for this level and id gives 500.
    if (!handler || !handler->initialize(level, databaseId))
        return Http::internalServerError();
    // A failed image does not end the move; 1 says that every image has been
    // handled and the association is closed.
    while (handler->isInitialized() && handler->sendNextImage() != 1) {
    }
    // Success means no failed image. The message reports the completed, failed and remaining
    // counts as the handler holds them after the loop.
    const int failed = handler->getNumFailedOperations();
    return Http::json(QJsonObject{{SUCCESS, failed == 0},
                                  {MESSAGE, QStringLiteral("Completed images: %1, Failed images: %2, Remaining images: %3")
                                                .arg(handler->getNumCompletedOperations())
                                                .arg(failed)
                                                .arg(handler->getNumRemainingOperations())}});
}

} // namespace ArchiveMove

namespace {
// The studies one page of the list holds without a Range header, and the most
// that one request gets: the whole archive (tens of thousands of studies)
// in one answer would take seconds and megabytes.
constexpr int kDefaultStudyPage = 100;
constexpr int kMaxStudyPage = 1000;
} // namespace

Http::ResponseData StudiesRequestProcessor::getStudyList(const Http::Request& request, const AdminParams&)
{
    AdminRequest::ItemWindow window;
    Http::ResponseData refused;
    if (!AdminRequest::itemWindow(request, window, refused))
        return refused;
    // A window given by Range or an offset is cut to 1000 items; without one, the list is cut to
    // 100. For example, a window asking for 5000 gets 1000.
    const bool asked = window.bounded || window.offset > 0;
    const bool capped = window.count > (asked ? kMaxStudyPage : kDefaultStudyPage);
    if (capped)
        window.count = asked ? kMaxStudyPage : kDefaultStudyPage;

    const QUrlQuery query(request.url);
    const DicomValuesHolder keys = parseSelectParameters(query);
    QString sortBy = query.queryItemValue(studyParamSortByAsc, QUrl::FullyDecoded);
    // The ascending key wins when both are given; with neither, sortBy stays empty and ascending
    // is false.
    const bool ascending = !sortBy.isEmpty();
    if (!ascending)
        sortBy = query.queryItemValue(studyParamSortByDesc, QUrl::FullyDecoded);

    QVector<Study*> studies;
    int total = 0;
    const bool ok =
        DAOFacade::findDicomStudies(keys, studies, &total, window.count, window.offset, sortBy, ascending,
                                    request.receivedAt);
    // The list is serialized and counted before the studies are freed on the next line.
    const QByteArray list = ok ? studyList(studies) : QByteArray();
    const int size = studies.size();
    qDeleteAll(studies);
    if (!ok)
        return Http::internalServerError();
    // A page cut short of what was asked says so as a window does: the
    // indices it holds and the total.
    if (capped && window.offset + size < total)
        window.bounded = true;
    return AdminRequest::pagedList(Http::jsonText(list), size, window, total);
}

Http::ResponseData StudiesRequestProcessor::getStudyInfo(const Http::Request& request, const AdminParams& params)
{
    const QString type = ArchiveDownload::chooseType(request);
    if (type == ContentTypes::ApplicationJSon)
        return getStudyAsJson(params);
    if (type == ContentTypes::ApplicationZip)
        return getStudyAsZip(params);
    return AdminRequest::notAcceptable({ContentTypes::ApplicationJSon, ContentTypes::ApplicationZip});
}

Http::ResponseData StudiesRequestProcessor::getStudySeriesList(const Http::Request&, const AdminParams& params)
{
    Study* study = nullptr;
    const QString uid = params.value(studyParamStudyUid);
    if (!DAOFacade::getDicomStudy(uid, study))
        return Http::internalServerError();
    if (!study)
        return Http::notFound();
    // The study is only checked for existence, then freed.
    delete study;
    DicomValuesHolder keys;
    keys.setValue(StudyInstanceUID, uid);
    QVector<Series*> found;
    // Every series returned is freed, even when the search failed.
    const bool ok = DAOFacade::findDicomSeries(keys, found);
    QJsonArray list;
    for (Series* series : found) {
        list.append(SeriesSerializer::serializeSeries(series, true));
        delete series;
    }
    if (!ok)
        return Http::internalServerError();
    return AdminRequest::jsonList(list);
}

Http::ResponseData StudiesRequestProcessor::deleteStudy(const Http::Request&, const AdminParams& params)
{
    const QString uid = params.value(studyParamStudyUid);
    Study* study = nullptr;
    if (!DAOFacade::getDicomStudy(uid, study))
        return Http::internalServerError();
    if (!study)
        return Http::notFound();
    delete study;
    QStringList paths;
    // Paths are read before StudyDAO::remove, since they come from the rows it deletes.
    if (!DAOFacade::getDicomObjectPathsByStudy(uid, paths))
        return Http::internalServerError();
    if (!StudyDAO::remove(uid))
        return Http::internalServerError();
    QThreadPool::globalInstance()->start(new DeleteFilesThread(paths, QString()));
    return Http::noContent();
}

Http::ResponseData StudiesRequestProcessor::moveStudy(const Http::Request& request, const AdminParams& params)
{
    int aeTitleId = 0;
    // A missing or bad aetitle-id gives 400 before the study is read.
    if (!ArchiveMove::destinationId(request, aeTitleId))
        return Http::badRequest(QString());
    std::unique_ptr<Study> study;
    Http::ResponseData answer;
    if (!findStudy(params, study, answer))
        return answer;
    // The move is addressed by the study's database id at study level, not by its UID.
    return ArchiveMove::moveTo(aeTitleId, StudyLevel, study->getDatabaseId());
}
