/*
 * Serves the HTTP service's administration settings by reading and writing the HttpServiceSettings
 * singleton: the master cookie, the accepted client address and the largest request size. The
 * handlers keep no state, and a failed store answers with an internal server error. The get and
 * update handlers of the request size share buildImportSettingsJson, so both answer with the same
 * object.
 */
#include "admin/HttpAccessRequestProcessor.h"

#include "settings/HttpServiceSettings.h"

namespace {
const QString MASTER_COOKIE = QStringLiteral("masterCookie");
} // namespace

namespace JSON_HTTP_Const {
const QString MAX_REQUEST_SIZE = QStringLiteral("maxRequestSize");
} // namespace JSON_HTTP_Const

// Reports the size in megabytes with the canChange and needRestart flags; HttpService reads this
// size only when it is constructed, so a stored change does not reach a running server.
QJsonObject buildImportSettingsJson()
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    return QJsonObject{{JSON_HTTP_Const::MAX_REQUEST_SIZE, settings->maxHttpPayloadSize()},
                       {CAN_CHANGE, settings->canChange()},
                       {NEED_RESTART, settings->isNeedRestart()}};
}

Http::ResponseData HttpAccessRequestProcessor::getMasterCookie(const Http::Request&, const AdminParams&)
{
    // The cookie is a credential: it is shown once, when it is made, and
    // afterwards only whether one is set.
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    const QString shown = settings->masterCookie().isEmpty() ? QString() : QStringLiteral("<redacted>");
    return Http::json(QJsonObject{{MASTER_COOKIE, shown}, {CAN_CHANGE, settings->canChange()}});
}

Http::ResponseData HttpAccessRequestProcessor::updateMasterCookie(const Http::Request&, const AdminParams&)
{
    // A fresh random id replaces any existing cookie, and this response is the only place it is
    // returned in clear, since getMasterCookie masks it.
    const QString value = AdminRequest::newRandomId();
    if (!HttpServiceSettings::instance()->setMasterCookie(value, nullptr))
        return Http::internalServerError();
    return Http::json(QJsonObject{{MASTER_COOKIE, value}});
}

Http::ResponseData HttpAccessRequestProcessor::clearMasterCookie(const Http::Request&, const AdminParams&)
{
    // Storing an empty cookie clears it, after which getMasterCookie reports an empty value
    // instead of the mask.
    if (!HttpServiceSettings::instance()->setMasterCookie(QString(), nullptr))
        return Http::internalServerError();
    return Http::noContent();
}

Http::ResponseData HttpAccessRequestProcessor::getAcceptableAddress(const Http::Request&, const AdminParams&)
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    return Http::json(QJsonObject{{ADDRESS, settings->acceptAddress()}, {CAN_CHANGE, settings->canChange()}});
}

Http::ResponseData HttpAccessRequestProcessor::updateAcceptableAddress(const Http::Request& request,
                                                                      const AdminParams&)
{
    // Only a JSON body is accepted here; the request-size update makes no such check.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    const QJsonObject body = Http::getRequestJson(request, {ADDRESS}, nullptr);
    if (body.isEmpty())
        return Http::badRequest(QStringLiteral("Address is empty"));
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    // The reply echoes the value read back from the settings after storing, not the request text.
    if (!settings->setAcceptAddress(body.value(ADDRESS).toString(), nullptr))
        return Http::internalServerError();
    return Http::json(QJsonObject{{ADDRESS, settings->acceptAddress()}});
}

Http::ResponseData HttpAccessRequestProcessor::clearAcceptableAddress(const Http::Request&, const AdminParams&)
{
    // Clearing stores an empty address, which HttpService treats as no administrator address when
    // it builds its address list.
    if (!HttpServiceSettings::instance()->setAcceptAddress(QString(), nullptr))
        return Http::internalServerError();
    return Http::noContent();
}

Http::ResponseData HttpAccessRequestProcessor::getHttpImportSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(buildImportSettingsJson());
}

Http::ResponseData HttpAccessRequestProcessor::updateHttpImportSettings(const Http::Request& request,
                                                                       const AdminParams&)
{
    const QJsonObject body = Http::getRequestJson(request, {JSON_HTTP_Const::MAX_REQUEST_SIZE}, nullptr);
    if (body.isEmpty())
        return Http::badRequest();
    const QJsonValue value = body.value(JSON_HTTP_Const::MAX_REQUEST_SIZE);
    // A present but non-numeric value is not an error: the current settings are returned with
    // nothing stored.
    if (!value.isDouble())
        return Http::json(buildImportSettingsJson());
    const int megabytes = value.toInt(0);
    // The accepted range is 1 to 10000 megabytes; HttpService shifts the value by 20 bits, so 64
    // becomes 67108864 bytes.
    if (megabytes < 1 || megabytes > 10000)
        return Http::badRequest();
    if (!HttpServiceSettings::instance()->setMaxHttpPayloadSize(megabytes, nullptr))
        return Http::internalServerError();
    return Http::json(buildImportSettingsJson());
}
