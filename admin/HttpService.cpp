/*
 * Builds and runs the administration HTTP server. The constructor configures it once from
 * HttpServiceSettings: proxies, CORS origins, the administrator address check, the login-failure
 * check, the middlewares with the body-size limit, the pages when their folder exists, the routes
 * and a not-found fallback. startListener then binds it, falling back to other ports when the
 * settings did not load.
 */
#include "admin/HttpService.h"

#include "admin/AdminLogMiddleware.h"
#include "admin/AdminRoutes.h"
#include "admin/AuthorizationMiddleware.h"
#include "admin/LoginThrottle.h"
#include "admin/PacsStaticResourcesMiddleware.h"
#include "admin/PagesMethodMiddleware.h"
#include "core/Log.h"
#include "http-server/Server.h"
#include "http-server/StandardMiddlewares.h"
#include "settings/HttpServiceSettings.h"
#include "settings/PortValidator.h"

#include <QDir>
#include <QHostAddress>
#include <QHostInfo>

#include <cstdlib>

namespace {
// Written at the start of every log line of startListener.
const char* const START_SIGNATURE = "virtual bool HttpService::startListener(unsigned int)";
}

QString HttpService::pagesFolder()
{
    return qEnvironmentVariable("QUARVINE_ADMIN_PAGES_DIR", QStringLiteral("/usr/share/quarvine-dicom-server/admin"));
}

HttpService::HttpService()
    : m_server(new Http::Server)
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    const QStringList exempt{QStringLiteral("/v2/login")};
    m_server->setTrustedProxies(settings->trustedProxies());
    m_server->setCorsOrigins(settings->corsOrigins());
    // The accepted address of the administrator, resolved once here: the
    // listener asks for every connection.
    QStringList administrator;
    const QString accepted = settings->acceptAddress().trimmed();
    if (!accepted.isEmpty()) {
        // Both the text as written and every address it resolves to are kept in normalised form,
        // so a host name matches clients by IP; the lookup blocks, and its result is fixed for the
        // life of this server.
        administrator << Http::normalisedAddress(accepted);
        for (const QHostAddress& address : QHostInfo::fromName(accepted).addresses())
            administrator << Http::normalisedAddress(address.toString());
    }
    // The lambda captures the list by value, so a later change of the stored address is not seen
    // here.
    m_server->setKnownAddresses([administrator](const QString& address) { return administrator.contains(address); });
    // Asks the login throttle on each call, so unlike the address list this check follows the
    // current state.
    m_server->setRecentlyFailed(
        [](const QString& address) { return LoginThrottle::getInstance()->recentlyFailed(address); });
    m_server->addRequestMiddleware(std::make_unique<AdminLogMiddleware>());
    m_server->addHeadersMiddleware(std::make_unique<PagesMethodMiddleware>());
    m_server->addHeadersMiddleware(std::make_unique<AuthorizationMiddleware>(exempt));
    // The megabyte setting is widened to qint64 before the shift: 10000 << 20 is 10485760000
    // bytes, which would overflow int.
    const qint64 limit = static_cast<qint64>(settings->maxHttpPayloadSize()) << 20;
    m_server->addHeadersMiddleware(std::make_unique<Http::PayloadTooLargeMiddleware>(limit));
    // A body that declares no length (chunked) meets the same limit as it
    // arrives.
    m_server->setMaxBodySize(limit);

    const QString pages = pagesFolder();
    // Without the pages folder the rest of the chain is still built, and only an error is logged.
    if (!pages.isEmpty() && QDir(pages).exists())
        m_server->addRequestMiddleware(std::make_unique<PacsStaticResourcesMiddleware>(pages));
    else
        LOG_ERROR(LogRanks::root, -1) << "Admin path not found at " << pages;

    addHttpMiddlewares(m_server.get());
    // The not-found middleware is added after every other one, including those of
    // addHttpMiddlewares.
    m_server->addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
}

// Defined here, where Http::Server is complete, because the header only forward-declares it and
// unique_ptr needs the full type to delete it.
HttpService::~HttpService() = default;

// `port` is the stored one as the service starter moves it (tests move
// every listener of a second process by one offset).
bool HttpService::startListener(unsigned port)
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    // With loaded settings only the given port is tried; failing to bind it returns false with no
    // fallback.
    if (settings->canChange()) {
        if (m_server->start(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
            LOG_INFO(LogRanks::root, -1) << START_SIGNATURE << "HttServer listenning " << port << " port";
            return true;
        }
        LOG_ERROR(LogRanks::root, -1) << START_SIGNATURE << "HttServer cant start listenning " << port << " port";
        return false;
    }
    // The settings did not load, so the port is a default that may be taken:
    // any free port keeps the administration reachable.
    if (PortValidator::isPortValid(static_cast<int>(port))) {
        // A valid port that cannot be bound fails outright; the scan below runs only when the port
        // itself is invalid.
        if (!m_server->start(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
            return false;
        LOG_INFO(LogRanks::root, -1) << START_SIGNATURE << "HttServer listenning " << port
                                     << " port, because settings not load from DB! Check DB connection!1";
        return true;
    }
    // Takes the first port from 1000 to 64998 that PortValidator accepts and the server can bind.
    for (int candidate = 1000; candidate <= 64998; ++candidate) {
        if (!PortValidator::isPortValid(candidate))
            continue;
        if (m_server->start(QHostAddress::AnyIPv4, static_cast<quint16>(candidate))) {
            LOG_INFO(LogRanks::root, -1) << START_SIGNATURE << "HttServer listenning " << candidate
                                         << " port, because settings not load from DB! Check DB connection!2";
            return true;
        }
    }
    LOG_FATAL(LogRanks::root, -1) << START_SIGNATURE << "HttServer can't start. Can't open listenning ports";
    // No port could be bound, so the whole process exits with status 1 instead of returning.
    std::exit(1);
}

void HttpService::stopListener()
{
    m_server->stop();
}
