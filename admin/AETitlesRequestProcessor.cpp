/*
 * Handles the administration routes for remote AE titles: listing, reading, creating, changing and
 * deleting records, an echo test, and the certificate file each record may name. Reads go through
 * the AE-title cache. After each database write the cache is reloaded and the stored record is
 * read back from it, so answers show what was saved. Every certificate name is joined to the
 * trusted-certificates folder through certificatePath, which refuses names with separators and
 * paths that resolve outside that folder. Certificate changes, and deletions that clear a
 * certificate name, also raise the server's restart flag.
 */
#include "admin/AETitlesRequestProcessor.h"

#include "admin/AETitleSerializer.h"
#include "admin/AdminFiles.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/DicomTransferSyntaxCache.h"
#include "dicom/net/PeerAvailability.h"
#include "http-server/StaticResourcesMiddleware.h"
#include "settings/CertSettings.h"
#include "settings/ServerState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

const QString AETITLE_ID = QStringLiteral("aetitle-id");
const QString CERT_FILE = QStringLiteral("certFile");

QSharedPointer<AETitle> lookup(const AdminParams& params)
{
    // The route parameter is read as a base-10 integer. Text that is not a number yields 0, which
    // is passed to the cache as it is.
    return AETitlesCache::getInstance()->findAETitle(params.value(AETITLE_ID).toInt(nullptr, 10));
}

// The certificate file of a name in the trusted-certificates folder; empty
// when the name is no bare file name or the file would lie outside it.
QString certificatePath(const QString& name)
{
    if (!AdminFiles::isPlainFileName(name))
        return QString();
    const QString folder = CertSettings::instance()->certTrustedDirPath();
    if (folder.isEmpty())
        return QString();
    // The resolved path is returned, not the joined one, so links inside the folder are followed
    // before the caller opens or deletes the file.
    return AdminFiles::resolveUnder(folder + QLatin1Char('/') + name, folder);
}

// Deletes a certificate file; one that cannot go is left to the garbage
// collector of unremoved files.
void removeCertificateFile(const QString& path)
{
    // A path that is not an existing regular file counts as done. Only a failed removal is
    // recorded for later removal, and the row id that call returns is not used.
    if (!QFileInfo(path).isFile() || QFile::remove(path))
        return;
    int id = 0;
    UnremovedPathsDAO::insert(path, id);
}

QJsonObject certificateJson(const QString& name)
{
    return QJsonObject{{CERT_FILE, name}};
}

// The body as a record, or the answer that refuses it.
bool readBody(const Http::Request& request, int id, AETitle& record, Http::ResponseData& answer)
{
    QJsonObject body = Http::getRequestJson(request, AETitleSerializer::mandatoryFields(), &answer);
    // A code other than Ok means getRequestJson has already written its refusal into answer, which
    // goes back to the caller unchanged.
    if (answer.code != Http::Ok)
        return false;
    bool ok = false;
    record = AETitleSerializer::parse(std::move(body), ok, id);
    // A certificate name is joined to the trusted folder: it must name a file
    // inside it.
    if (!ok || (!record.certificateFileName.isEmpty() && !AdminFiles::isPlainFileName(record.certificateFileName))) {
        answer = Http::badRequest();
        return false;
    }
    return true;
}

} // namespace

Http::ResponseData AETitlesRequestProcessor::getAETitlesList(const Http::Request& request, const AdminParams&)
{
    const QString type = AdminRequest::queryItem(request, QStringLiteral("type"));
    QVector<QSharedPointer<AETitle>> titles;
    // An absent and an empty type query both list every record. The two filter words are matched
    // in exact case, so "DICOM" gets 400.
    if (type.isEmpty())
        titles = AETitlesCache::getInstance()->getAETitles();
    else if (type == QLatin1String("dicom"))
        titles = AETitlesCache::getInstance()->getAETitles(DICOM_PEER);
    else if (type == QLatin1String("wado"))
        titles = AETitlesCache::getInstance()->getAETitles(WEB_CLIENT);
    else
        return Http::badRequest();
    QJsonArray list;
    for (const QSharedPointer<AETitle>& title : titles)
        list.append(AETitleSerializer::serialize(*title));
    return AdminRequest::jsonList(list);
}

Http::ResponseData AETitlesRequestProcessor::getAETitlesTransferSyntaxes(const Http::Request&, const AdminParams&)
{
    return Http::json(DicomTransferSyntaxCache::getInstance()->getAvailableSyntaxesInJson());
}

Http::ResponseData AETitlesRequestProcessor::getAETitleInfo(const Http::Request&, const AdminParams& params)
{
    const QSharedPointer<AETitle> title = lookup(params);
    if (!title)
        return Http::notFound();
    return Http::json(AETitleSerializer::serialize(*title));
}

Http::ResponseData AETitlesRequestProcessor::insertAETitle(const Http::Request& request, const AdminParams&)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData answer;
    AETitle record;
    // The id passed is 0, so a body without an id keeps 0 and the database reports the new id
    // through newId.
    if (!readBody(request, 0, record, answer))
        return answer;
    int newId = 0;
    if (!DAOFacade::insertAETitle(record, newId))
        return Http::internalServerError();
    AETitlesCache::getInstance()->updateCache();
    const QSharedPointer<AETitle> created = AETitlesCache::getInstance()->findAETitle(newId);
    // The new row is read back from the reloaded cache. When it is not there the answer is 403,
    // with nothing about the row.
    if (!created)
        return Http::forbidden();
    Http::ResponseData result;
    result.code = Http::Created;
    // Location points at the new record, for example "/v2/aetitles/12" for newId 12.
    result.headers.addHeader(Http::Headers::Location, QStringLiteral("/v2/aetitles/%1").arg(newId));
    result.headers.addHeader(Http::Headers::ContentType, ContentTypes::ApplicationJSonWithCharset);
    result.body = QJsonDocument(AETitleSerializer::serialize(*created)).toJson(QJsonDocument::Compact);
    return result;
}

Http::ResponseData AETitlesRequestProcessor::updateAETitle(const Http::Request& request, const AdminParams& params)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    const QSharedPointer<AETitle> existing = lookup(params);
    if (!existing)
        return Http::notFound();
    Http::ResponseData answer;
    AETitle record;
    // The existing id is passed, so a body without an id, or with 0, updates the record named in
    // the path.
    if (!readBody(request, existing->id, record, answer))
        return answer;
    if (!DAOFacade::updateAETitle(record))
        return Http::internalServerError();
    AETitlesCache::getInstance()->updateCache();
    const QSharedPointer<AETitle> changed = AETitlesCache::getInstance()->findAETitle(existing->id);
    if (!changed)
        return Http::internalServerError();
    return Http::json(AETitleSerializer::serialize(*changed));
}

Http::ResponseData AETitlesRequestProcessor::deleteAETitle(const Http::Request&, const AdminParams& params)
{
    const QSharedPointer<AETitle> title = lookup(params);
    if (!title)
        return Http::notFound();
    const bool removed = DAOFacade::removeAETitle(*title);
    // The certificate file is touched only after the row is gone. A name that resolves outside the
    // folder leaves the file in place but still raises the restart flag.
    if (removed && !title->certificateFileName.isEmpty()) {
        const QString path = certificatePath(title->certificateFileName);
        if (!path.isEmpty())
            removeCertificateFile(path);
        ServerState::getInstance()->setNeedRestart(true);
    }
    // The cache is reloaded whether or not the removal succeeded.
    AETitlesCache::getInstance()->updateCache();
    return removed ? Http::noContent() : Http::internalServerError();
}

Http::ResponseData AETitlesRequestProcessor::echoAETitle(const Http::Request& request, const AdminParams& params)
{
    const QSharedPointer<AETitle> title = lookup(params);
    if (!title)
        return Http::notFound();
    bool ok = false;
    // The timeout query item is required: missing or non-numeric text fails toUInt and gives 400.
    // A value of 0 is replaced by 3.
    uint timeout = AdminRequest::queryItem(request, QStringLiteral("timeout")).toUInt(&ok, 10);
    if (!ok)
        return Http::badRequest();
    if (timeout == 0)
        timeout = 3;
    QString message;
    const bool success = DicomUtils::checkForClientAvailability(title.data(), message, static_cast<int>(timeout));
    // The answer is 200 either way; success and the returned message tell the outcome.
    return Http::json(QJsonObject{{SUCCESS, success}, {MESSAGE, message}});
}

Http::ResponseData AETitlesRequestProcessor::getAETitleCertificate(const Http::Request& request,
                                                                   const AdminParams& params)
{
    const QSharedPointer<AETitle> title = lookup(params);
    if (!title)
        return Http::notFound();
    // The Accept header chooses between the certificate name as JSON and the file's bytes.
    // Anything else gets 406 listing both types.
    const QString type = Http::getAcceptedType(request.headers.getHeaderValues(Http::Headers::Accept),
                                               {ContentTypes::ApplicationJSon, ContentTypes::ApplicationOctetStream});
    if (type == ContentTypes::ApplicationJSon)
        return Http::json(certificateJson(title->certificateFileName));
    if (type != ContentTypes::ApplicationOctetStream)
        return AdminRequest::notAcceptable({ContentTypes::ApplicationJSon, ContentTypes::ApplicationOctetStream});
    // An octet request for a record without a certificate gets 204 with no body.
    if (title->certificateFileName.isEmpty())
        return Http::noContent();
    const QString path = certificatePath(title->certificateFileName);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        LOG_WARN(LogRanks::http, -1) << "AETitlesRequestProcessor: Failed to load certificate file "
                                     << title->certificateFileName << " for AeTitle #" << title->id << ": "
                                     << (path.isEmpty() ? QStringLiteral("outside the trusted folder")
                                                        : file.errorString());
        return Http::internalServerError();
    }
    Http::ResponseData answer;
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::ApplicationOctetStream);
    // The disposition value is the AE title and the port joined by an underscore, for example
    // "STORESCP_104".
    answer.headers.setHeader(Http::Headers::ContentDisposition,
                             QStringLiteral("%1_%2").arg(title->aeTitle).arg(title->port));
    answer.body = file.readAll();
    return answer;
}

Http::ResponseData AETitlesRequestProcessor::updateAETitleCertificate(const Http::Request& request,
                                                                      const AdminParams& params)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationOctetStream))
        return Http::unsupportedMediaType();
    const QSharedPointer<AETitle> title = lookup(params);
    if (!title)
        return Http::notFound();
    QString name = title->certificateFileName;
    // A record without a certificate gets a fresh name: a braced UUID followed by ".crt". It stays
    // a plain file name because it holds no separator.
    if (name.isEmpty())
        name = QUuid::createUuid().toString() + QStringLiteral(".crt");
    const QString folder = CertSettings::instance()->certTrustedDirPath();
    // The trusted folder is created when missing, because certificatePath resolves a new file
    // through its canonical parent, which must exist.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return Http::internalServerError();
    const QString path = certificatePath(name);
    if (path.isEmpty())
        return Http::internalServerError();

    const QString backup = path + QStringLiteral(".bak");
    // Checking for a backup beforehand tells the one replaceFile makes now apart from an older
    // one, which this method never removes or restores.
    const bool hadBackup = QFileInfo::exists(backup);
    QString error;
    if (!AdminFiles::replaceFile(path, request.body, error)) {
        LOG_WARN(LogRanks::http, -1) << "AETitlesRequestProcessor: opening regional pacs certificate failed: " << error;
        return Http::internalServerError();
    }
    AETitle changed = *title;
    changed.certificateFileName = name;
    if (!DAOFacade::updateAETitle(changed)) {
        // Put the previous file back (or take the new one away).
        if (QFileInfo::exists(backup) && !hadBackup) {
            // Only a backup made by this call is restored: the new file is removed and the copy is
            // renamed into its place.
            QFile::remove(path);
            QFile::rename(backup, path);
        } else if (title->certificateFileName.isEmpty()) {
            // With no fresh backup and no previous name the file is new, so it is removed.
            QFile::remove(path);
        }
        return Http::internalServerError();
    }
    AETitlesCache::getInstance()->updateCache();
    ServerState::getInstance()->setNeedRestart(true);
    // The backup made by this call is dropped once the row is saved.
    if (!hadBackup)
        QFile::remove(backup);
    return Http::json(certificateJson(name));
}

Http::ResponseData AETitlesRequestProcessor::deleteAETitleCertificate(const Http::Request&, const AdminParams& params)
{
    const QSharedPointer<AETitle> title = lookup(params);
    if (!title)
        return Http::notFound();
    const QString name = title->certificateFileName;
    // Deleting a certificate that is not set answers the same as a successful delete.
    if (name.isEmpty())
        return Http::json(certificateJson(QString()));
    const QString path = certificatePath(name);
    const QFileInfo file(path);
    // When the file is missing, is a folder, or resolves outside the trusted folder, the record
    // keeps its name, yet the answer still carries an empty one.
    if (!path.isEmpty() && file.exists() && !file.isDir()) {
        AETitle changed = *title;
        changed.certificateFileName.clear();
        if (!DAOFacade::updateAETitle(changed))
            return Http::internalServerError();
        // Cached records are shared with the DICOM threads and never changed
        // in place: the reload replaces this one.
        AETitlesCache::getInstance()->updateCache();
        removeCertificateFile(path);
        ServerState::getInstance()->setNeedRestart(true);
    }
    return Http::json(certificateJson(QString()));
}
