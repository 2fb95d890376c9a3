/*
 * Handles the regional PACS section of the administration API: reading and writing its settings,
 * an echo test against the configured peer, resetting upload state, queue counts, and the
 * certificate file. Settings live in the RegionalPacsSettings singleton reached through
 * settings(). After a write, updateSettings and the reset handlers call ServerState::update.
 * getSettings and a successful updateSettings answer the same JSON built by
 * getRegionalPacsSettings, so a client sees the stored result of its change. updateSettings
 * validates every field before writing any of them.
 */
#include "admin/RegionalPacsTaskRequestProcessor.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/archive/SeriesDAO.h"
#include "dicom/net/PeerAvailability.h"
#include "http-server/StaticResourcesMiddleware.h"
#include "settings/CertSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

// Member names of the settings JSON, shared by getRegionalPacsSettings for output and
// updateSettings for input, so both sides stay in step.
const QString ENABLED = QStringLiteral("enabled");
const QString AE_TITLE = QStringLiteral("aeTitle");
const QString PREFERRED_TS = QStringLiteral("preferredTransferSyntax");
const QString USE_TLS = QStringLiteral("useTlsPort");
const QString EXTENDED_SEARCH = QStringLiteral("useExtendedSearch");
const QString VERIFICATE_SEND = QStringLiteral("verificateSend");
const QString COMMITMENT_INTERVAL = QStringLiteral("storageCommitmentInterval");
const QString DCM_TIMEOUT = QStringLiteral("dcmConnectionTimeout");
const QString TCP_TIMEOUT = QStringLiteral("tcpConnectionTimeout");
const QString TRANSFER_TIMEOUT = QStringLiteral("dataTransferTimeout");
const QString CERT_FILE = QStringLiteral("certFile");
// An empty preferred transfer syntax is shown as this text, and updateSettings turns the text back
// into empty, so the value round-trips.
const QString AS_IT_IS_TEXT = QStringLiteral("As it is");
const QString SCHEDULED = QStringLiteral("scheduledSeriesCount");
const QString FAILED = QStringLiteral("failedErrorsCount");

RegionalPacsSettings* settings()
{
    return RegionalPacsSettings::instance();
}

// certFile is whatever the caller passes, not read from settings: an empty string after a delete
// or a JSON read, "available" after an upload.
QJsonObject certificateState(const QString& certFile)
{
    return QJsonObject{{CERT_FILE, certFile}, {NEED_RESTART, settings()->isNeedRestart()}};
}

// One numeric member: its text when it is refused, empty when it passes.
QString checkNumber(const QJsonObject& body, const QString& key, int minimum, int maximum, const QString& name,
                    int& value)
{
    // JSON numbers are doubles, so isDouble is the number test; a missing member is Undefined and
    // gets "<name> must be a number". Example: port 70000 is a number but exceeds 65535, giving
    // "Invalid Port".
    const QJsonValue member = body.value(key);
    if (!member.isDouble())
        return name + QStringLiteral(" must be a number");
    value = member.toInt(0);
    if (value < minimum || value > maximum)
        return QStringLiteral("Invalid ") + name;
    return QString();
}

} // namespace

QJsonObject getRegionalPacsSettings()
{
    RegionalPacsSettings* group = settings();
    const AETitle title = group->regionalAeTitle();
    const QString syntax = title.preferredTransferSyntax.isEmpty() ? AS_IT_IS_TEXT : title.preferredTransferSyntax;
    return QJsonObject{{ENABLED, group->regionalEnabled()},
                       {AE_TITLE, title.aeTitle},
                       {ADDRESS, title.address},
                       {PREFERRED_TS, syntax},
                       {PORT, title.port},
                       {USE_TLS, title.useTlsPort},
                       {EXTENDED_SEARCH, group->regionalExtSearch()},
                       {VERIFICATE_SEND, group->regionalStorCom()},
                       {COMMITMENT_INTERVAL, group->regionalStorComTimeInterval()},
                       {DCM_TIMEOUT, group->regionalDcmConnTimeout()},
                       {TCP_TIMEOUT, group->regionalTcpConnTimeout()},
                       {TRANSFER_TIMEOUT, group->regionalUploadTimeout()},
                       {CERT_FILE, group->getRegionalCertificateFilePath()},
                       {NEED_RESTART, group->isNeedRestart()}};
}

Http::ResponseData RegionalPacsTaskRequestProcessor::getSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getRegionalPacsSettings());
}

Http::ResponseData RegionalPacsTaskRequestProcessor::updateSettings(const Http::Request& request, const AdminParams&)
{
    // Requires a JSON Content-Type (415 otherwise). The parse status lands in parsed; a failed
    // parse or an empty object gives 400 with no message.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(request,
                                                  {DCM_TIMEOUT, TCP_TIMEOUT, TRANSFER_TIMEOUT, ENABLED, VERIFICATE_SEND,
                                                   COMMITMENT_INTERVAL, EXTENDED_SEARCH, AE_TITLE, ADDRESS, PORT},
                                                  &parsed);
    if (parsed.code != Http::Ok || body.isEmpty())
        return Http::badRequest();

    int dcmTimeout = 0;
    int tcpTimeout = 0;
    int transferTimeout = 0;
    int interval = 0;
    int port = 0;
    // Checks run in a fixed order and stop at the first refusal, so only one message is returned.
    // Timeouts and the interval must be at least 0 except the transfer timeout at least 1, and the
    // port must be 1 to 65535. Example: port 0 with enabled "yes" reports only "Invalid Port".
    QString refusal = checkNumber(body, DCM_TIMEOUT, 0, INT_MAX, QStringLiteral("DCM Connection Timeout"), dcmTimeout);
    if (refusal.isEmpty())
        refusal = checkNumber(body, TCP_TIMEOUT, 0, INT_MAX, QStringLiteral("TCP Connection Timeout"), tcpTimeout);
    if (refusal.isEmpty())
        refusal = checkNumber(body, TRANSFER_TIMEOUT, 1, INT_MAX, QStringLiteral("Data Transfer Timeout"),
                              transferTimeout);
    if (refusal.isEmpty())
        refusal = checkNumber(body, COMMITMENT_INTERVAL, 0, INT_MAX, QStringLiteral("Storage Commitment Timeout"),
                              interval);
    if (refusal.isEmpty())
        refusal = checkNumber(body, PORT, 1, 65535, QStringLiteral("Port"), port);
    if (refusal.isEmpty() && !body.value(ENABLED).isBool())
        refusal = QStringLiteral("Enabled must be boolean");
    if (refusal.isEmpty() && !body.value(EXTENDED_SEARCH).isBool())
        refusal = QStringLiteral("Use Extended Search must be boolean");
    if (refusal.isEmpty() && !body.value(VERIFICATE_SEND).isBool())
        refusal = QStringLiteral("Verificate Send must be boolean");
    if (!refusal.isEmpty())
        return Http::badRequest(refusal);

    // Both values are trimmed first, so a whitespace-only AE title or address is refused as empty.
    const QString aeTitle = body.value(AE_TITLE).toString().trimmed();
    const QString address = body.value(ADDRESS).toString().trimmed();
    if (aeTitle.isEmpty() || address.isEmpty())
        return Http::badRequest(QStringLiteral("AE Title and Address cannot be empty"));
    // The preferred syntax is not type-checked: a missing or non-string member reads as empty, the
    // same as "As it is".
    QString syntax = body.value(PREFERRED_TS).toString();
    if (syntax == AS_IT_IS_TEXT)
        syntax.clear();
    // The certificate is read and deleted through this path: it must name a
    // file in the certificate folders.
    const QString certFile = body.value(CERT_FILE).toString();
    // Only a non-empty path is checked; an empty one is written as is.
    if (!certFile.isEmpty() && !RegionalPacsSettings::isAllowedCertificatePath(certFile))
        return Http::badRequest(QStringLiteral("Certificate file must lie in the certificate folder"));

    using namespace SettingsKeys::RegionalPacs;
    // USE_TLS is optional and defaults to false. All values go to writeSettings in one call; on
    // failure the handler answers 500 before the server state is refreshed.
    const QVariantHash values{{DcmConnectionTimeout, dcmTimeout},
                              {TcpConnectionTimeout, tcpTimeout},
                              {ExtSearch, body.value(EXTENDED_SEARCH).toBool()},
                              {Enabled, body.value(ENABLED).toBool()},
                              {StorCom, body.value(VERIFICATE_SEND).toBool()},
                              {UploadTimeout, transferTimeout},
                              {StorageCommitmentInterval, interval},
                              {AeTitle, aeTitle},
                              {Address, address},
                              {Port, port},
                              {SecuredConnection, body.value(USE_TLS).toBool(false)},
                              {PrefTransSyntax, syntax},
                              {Cert, certFile}};
    if (!AdminRequest::writeSettings(settings(), values))
        return Http::internalServerError();
    ServerState::getInstance()->update();
    return Http::json(getRegionalPacsSettings());
}

Http::ResponseData RegionalPacsTaskRequestProcessor::sendEcho(const Http::Request& request, const AdminParams&)
{
    bool present = false;
    // The timeout query item is optional and stays 0 when absent. A present value that is not an
    // unsigned base-10 number, such as "-5" or "abc", gives 400.
    const QString text = AdminRequest::queryItem(request, QStringLiteral("timeout"), &present);
    uint timeout = 0;
    if (present) {
        bool ok = false;
        timeout = text.toUInt(&ok, 10);
        if (!ok)
            return Http::badRequest();
    }
    const AETitle upstream = settings()->regionalAeTitle();
    QString message;
    const bool success = DicomUtils::checkForClientAvailability(&upstream, message, static_cast<int>(timeout));
    // The answer is 200 whether the echo succeeded or not; success and the checker's message tell
    // the two apart.
    return Http::json(QJsonObject{{SUCCESS, success}, {MESSAGE, message}});
}

Http::ResponseData RegionalPacsTaskRequestProcessor::restartUploading(const Http::Request&, const AdminParams&)
{
    // Clears the uploaded-to-regional flag through the facade, then refreshes the server state;
    // 204 on success.
    if (!DAOFacade::resetUploadedToRegionalFlag())
        return Http::internalServerError();
    ServerState::getInstance()->update();
    return Http::noContent();
}

Http::ResponseData RegionalPacsTaskRequestProcessor::resetFailedUploadingStatusToExternalArchive(const Http::Request&,
                                                                                                const AdminParams&)
{
    // Each call opens its own SqlConnection for this one update.
    if (!SeriesDAO::resetForwardingFailedStatus(QSharedPointer<SqlConnection>(new SqlConnection)))
        return Http::internalServerError();
    ServerState::getInstance()->update();
    return Http::success();
}

Http::ResponseData RegionalPacsTaskRequestProcessor::getRegionalPacsSummary(const Http::Request&, const AdminParams&)
{
    QMap<int, int> counts;
    if (!SeriesDAO::getCountScheduledForUpload(counts, QSharedPointer<SqlConnection>(new SqlConnection)))
        return Http::internalServerError();
    // Counts are keyed by status value: key 0 is reported as scheduledSeriesCount and key 2 as
    // failedErrorsCount. A status with no rows is missing from the map and reads as 0.
    return Http::json(QJsonObject{{SCHEDULED, counts.value(0)}, {FAILED, counts.value(2)}});
}

Http::ResponseData RegionalPacsTaskRequestProcessor::getRegionalPacsCertificate(const Http::Request& request,
                                                                               const AdminParams&)
{
    const QString type = Http::getAcceptedType(request.headers.getHeaderValues(Http::Headers::Accept),
                                               {ContentTypes::ApplicationJSon, ContentTypes::ApplicationOctetStream});
    // The JSON form always carries an empty certFile, whether or not a certificate is stored.
    if (type == ContentTypes::ApplicationJSon)
        return Http::json(certificateState(QString()));
    if (type != ContentTypes::ApplicationOctetStream)
        return AdminRequest::notAcceptable({ContentTypes::ApplicationJSon, ContentTypes::ApplicationOctetStream});
    const QString path = settings()->getRegionalCertificateFilePath();
    if (path.isEmpty())
        return Http::noContent();
    QFile file(path);
    // The open only checks that the stored path is allowed and readable; the body itself comes
    // from getRegionalCertificate. No stored path gives 204.
    if (!RegionalPacsSettings::isAllowedCertificatePath(path) || !file.open(QIODevice::ReadOnly)) {
        LOG_WARN(LogRanks::http, -1) << "RegionalPacsTaskRequestProcessor: failed to load regional pacs certificate "
                                     << path << ": " << file.errorString();
        return Http::internalServerError();
    }
    Http::ResponseData answer;
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::ApplicationOctetStream);
    answer.headers.setHeader(Http::Headers::ContentDisposition, QStringLiteral("filename=\"regional_pacs.crt\""));
    answer.body = settings()->getRegionalCertificate();
    return answer;
}

Http::ResponseData RegionalPacsTaskRequestProcessor::updateRegionalPacsCertificate(const Http::Request& request,
                                                                                  const AdminParams&)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationOctetStream))
        return Http::unsupportedMediaType();
    const QString folder = CertSettings::instance()->certTrustedDirPath();
    if (folder.isEmpty())
        return Http::internalServerError();
    const QString path = QDir(folder).filePath(QStringLiteral("regional_cert.crt"));
    // QSaveFile writes to a temporary file and replaces regional_cert.crt only when commit
    // succeeds, so a failed write leaves the previous certificate in place. The settings path is
    // updated only after that.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LOG_ERROR(LogRanks::root, -1) << "Не удалось открыть файл для записи:" << path << file.errorString();
        return Http::internalServerError();
    }
    file.write(request.body);
    if (!file.commit()) {
        LOG_ERROR(LogRanks::root, -1) << "Ошибка сохранения файла:" << path << file.errorString();
        return Http::internalServerError();
    }
    if (!settings()->setRegionalCertificateFilePath(path, nullptr))
        return Http::internalServerError();
    LOG_DEBUG(LogRanks::root, -1) << "Cert file is save to " << path;
    return Http::json(certificateState(QStringLiteral("available")));
}

Http::ResponseData RegionalPacsTaskRequestProcessor::deleteRegionalPacsCertificate(const Http::Request&,
                                                                                  const AdminParams&)
{
    // Removal through the settings object; the answer then shows an empty certFile.
    if (!settings()->removeRegionalCert(nullptr))
        return Http::internalServerError();
    return Http::json(certificateState(QString()));
}
