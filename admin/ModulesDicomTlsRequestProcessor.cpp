/*
 * Serves the certificate-folder setting and five certificate and key files of DICOM over TLS. Each
 * file route takes a path from CertSettings and hands it to one of two helpers. getCertFile
 * returns the bytes as an octet-stream download. updateCertFile replaces the bytes and marks the
 * server as needing a restart. Both helpers first pass the path through fileUnderCertFolder, and
 * an empty result ends the request with 500.
 */
#include "admin/ModulesDicomTlsRequestProcessor.h"

#include "admin/AdminFiles.h"
#include "core/Log.h"
#include "settings/CertSettings.h"
#include "settings/ServerState.h"
#include "settings/Validator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace JSON_Cert {
const QString DIR_PATH = QStringLiteral("certDirPath");
} // namespace JSON_Cert

namespace {

// The installation's own certificate folder lies below "/etc", which the
// folder check refuses as a system folder; it is always accepted.
const QString DEFAULT_CERT_FOLDER = QStringLiteral("/etc/quarvine-dicom-server/cert");

// The file's path when it lies under the certificate folder; empty, with a
// WARN line, when the settings point elsewhere.
QString fileUnderCertFolder(const QString& path)
{
    // resolveUnder returns empty text for a path it does not place under the folder, and every
    // caller tests for that emptiness.
    const QString resolved = AdminFiles::resolveUnder(path, CertSettings::instance()->certsPath());
    if (resolved.isEmpty())
        LOG_WARN(LogRanks::http, -1) << "ModulesDicomTlsRequestProcessor: " << path
                                     << " is not a file inside the certificate folder";
    return resolved;
}

Http::ResponseData getCertFile(const QString& path)
{
    const QString resolved = fileUnderCertFolder(path);
    QFile file(resolved);
    // A rejected path was already logged by fileUnderCertFolder, so only a failure to open is
    // logged here, with QFile's error text.
    if (resolved.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (!resolved.isEmpty())
            LOG_WARN(LogRanks::http, -1) << "ModulesDicomTlsRequestProcessor: loading " << path
                                         << " file failed: " << file.errorString();
        return Http::internalServerError();
    }
    Http::ResponseData answer;
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::ApplicationOctetStream);
    // The offered name is the last part of the configured path, e.g. "CA.crt" for the root
    // certificate.
    answer.headers.setHeader(Http::Headers::ContentDisposition,
                             QStringLiteral("filename=\"%1\"").arg(QFileInfo(path).fileName()));
    answer.body = file.readAll();
    return answer;
}

Http::ResponseData updateCertFile(const QString& path, const Http::Request& request)
{
    // Answers in order: a wrong content type gives 415, an empty body 400, and a path outside the
    // folder or a failed write 500.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationOctetStream))
        return Http::unsupportedMediaType();
    // An empty body is refused before anything on disk is touched, so no file can be emptied
    // through this route.
    if (request.body.isEmpty())
        return Http::badRequest();
    const QString resolved = fileUnderCertFolder(path);
    if (resolved.isEmpty())
        return Http::internalServerError();
    QString error;
    // replaceFile writes the bytes to the resolved path and reports any failure text through
    // error.
    if (!AdminFiles::replaceFile(resolved, request.body, error)) {
        LOG_WARN(LogRanks::http, -1) << "ModulesDicomTlsRequestProcessor: open CA.crt file for writing failed: "
                                     << error;
        return Http::internalServerError();
    }
    // Only the restart flag is set; nothing here reloads the TLS files.
    ServerState::getInstance()->setNeedRestart(true);
    return Http::noContent();
}

QString rootCAPath()
{
    // The root CA has a fixed place below the folder: a folder of /srv/cert gives
    // /srv/cert/CA/CA.crt.
    return CertSettings::instance()->certsPath() + QStringLiteral("/CA/CA.crt");
}

} // namespace

Http::ResponseData ModulesDicomTlsRequestProcessor::getCertDirectoryPath(const Http::Request&, const AdminParams&)
{
    CertSettings* settings = CertSettings::instance();
    return Http::json(QJsonObject{{JSON_Cert::DIR_PATH, settings->certsPath()},
                                  {CAN_CHANGE, settings->canChange()},
                                  {NEED_RESTART, settings->isNeedRestart()}});
}

Http::ResponseData ModulesDicomTlsRequestProcessor::updateCertDirectoryPath(const Http::Request& request,
                                                                           const AdminParams&)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    QJsonParseError error;
    // Parsed directly with QJsonDocument; malformed JSON answers 400.
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        return Http::badRequest(QStringLiteral("Body no contains data"));
    // Valid JSON that is not an object yields an empty object here, which lacks the member and so
    // answers 400.
    const QJsonObject body = document.object();
    if (!body.contains(JSON_Cert::DIR_PATH))
        return Http::badRequest(QStringLiteral("Request data no contais info aboute trusted directory payth"));
    // A member that is not a string becomes empty text here.
    const QString path = body.value(JSON_Cert::DIR_PATH).toString();
    QString message;
    // The comparison uses the trimmed, cleaned path, so the default folder with a trailing slash
    // or surrounding spaces also skips the check, while the path is stored as sent.
    if (QDir::cleanPath(path.trimmed()) != DEFAULT_CERT_FOLDER && !Validator::validateUserPath(path, message))
        return Http::badRequest(message);
    // getRootCACertificate and fileUnderCertFolder read certsPath() on each request, so later file
    // requests use the new folder.
    CertSettings::instance()->setCertsPath(path, nullptr);
    return Http::noContent();
}

Http::ResponseData ModulesDicomTlsRequestProcessor::getRootCACertificate(const Http::Request&, const AdminParams&)
{
    return getCertFile(rootCAPath());
}

Http::ResponseData ModulesDicomTlsRequestProcessor::updateRootCACertificate(const Http::Request& request,
                                                                           const AdminParams&)
{
    return updateCertFile(rootCAPath(), request);
}

Http::ResponseData ModulesDicomTlsRequestProcessor::getServerPublicCertificate(const Http::Request&, const AdminParams&)
{
    return getCertFile(CertSettings::instance()->certServerPublicPath());
}

Http::ResponseData ModulesDicomTlsRequestProcessor::updateServerPublicCertificate(const Http::Request& request,
                                                                                 const AdminParams&)
{
    return updateCertFile(CertSettings::instance()->certServerPublicPath(), request);
}

Http::ResponseData ModulesDicomTlsRequestProcessor::getServerPrivateKey(const Http::Request&, const AdminParams&)
{
    return getCertFile(CertSettings::instance()->certServerPrivatePath());
}

Http::ResponseData ModulesDicomTlsRequestProcessor::updateServerPrivateKey(const Http::Request& request,
                                                                          const AdminParams&)
{
    return updateCertFile(CertSettings::instance()->certServerPrivatePath(), request);
}

Http::ResponseData ModulesDicomTlsRequestProcessor::getClientPublicCertificate(const Http::Request&, const AdminParams&)
{
    return getCertFile(CertSettings::instance()->certClientPublicPath());
}

Http::ResponseData ModulesDicomTlsRequestProcessor::updateClientPublicCertificate(const Http::Request& request,
                                                                                 const AdminParams&)
{
    return updateCertFile(CertSettings::instance()->certClientPublicPath(), request);
}

Http::ResponseData ModulesDicomTlsRequestProcessor::getClientPrivateKey(const Http::Request&, const AdminParams&)
{
    return getCertFile(CertSettings::instance()->certClientPrivatePath());
}

Http::ResponseData ModulesDicomTlsRequestProcessor::updateClientPrivateKey(const Http::Request& request,
                                                                          const AdminParams&)
{
    return updateCertFile(CertSettings::instance()->certClientPrivatePath(), request);
}
