#include "app/PACSServicesStarter.h"

#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"

bool UNSECURE_SERVICE = false;
bool SECURE_SERVICE = true;

namespace {
// For tests only: QUARVINE_TEST_PORT_OFFSET moves every listener's port by
// that many, so that a second server process on the same database (whose
// ports are the same SETTINGS rows) can run beside the first on one host.
// Installations never set it; a second node keeps its own ports otherwise.
int testPortOffset()
{
    static const int offset = qEnvironmentVariableIntValue("QUARVINE_TEST_PORT_OFFSET");
    return offset;
}
} // namespace

PACSServicesStarter* PACSServicesStarter::getInstance()
{
    static PACSServicesStarter starter;
    return &starter;
}

PACSServicesStarter::~PACSServicesStarter()
{
    qDeleteAll(m_services);
}

QString PACSServicesStarter::serviceTypeName(ServiceKind kind)
{
    switch (kind) {
    case ServiceKind::Http: return QStringLiteral("HttpService");
    case ServiceKind::WadoRs: return QStringLiteral("WadoRsService");
    case ServiceKind::MwlUnsecure: return QStringLiteral("MWLService (unsecure)");
    case ServiceKind::UpsUnsecure: return QStringLiteral("UPSService (unsecure)");
    case ServiceKind::StoreUnsecure: return QStringLiteral("StoreService (unsecure)");
    case ServiceKind::MwlSecure: return QStringLiteral("MWLService (secure)");
    case ServiceKind::StoreSecure: return QStringLiteral("StoreService (secure)");
    case ServiceKind::Exchange: return QStringLiteral("ExchangeService");
    }
    return QString();
}

void PACSServicesStarter::startKind(ServiceKind kind, bool enabled, quint16 port)
{
    if (!enabled)
        return;
    if (port != 0)
        port = static_cast<quint16>(port + testPortOffset());
    const auto factory = m_factories.constFind(kind);
    if (factory == m_factories.constEnd()) {
        LOG_WARN(LogRanks::root, -1) << "Service " << serviceTypeName(kind) << " on port " << port
                                     << " is not available in this build and won't be started";
        return;
    }
    factory.value()(this, enabled, port);
}

void PACSServicesStarter::startAllServices()
{
    ServicesSettings* services = ServicesSettings::instance();
    HttpServiceSettings* http = HttpServiceSettings::instance();

    // The store's background threads come before every listener: a store
    // chooses its device by the free space they measure first, so one that
    // arrives at once must find the devices measured. Wired by the setting,
    // whether or not the store service then starts.
    if (services->serviceSecStoreEnable() || services->serviceUnsecStoreEnable())
        startDicomStoreHelperThreads();

    startKind(ServiceKind::Http, true, static_cast<quint16>(http->httpPort()));
    if (http->usesBuiltInPassword())
        Log::warning(QStringLiteral("The administrator still logs in with the built-in default password: change it "
                                    "with PUT /v2/login/settings"));
    startKind(ServiceKind::WadoRs, services->serviceUnsecWadoEnable(),
              static_cast<quint16>(services->serviceUnsecWadoPort()));
    startKind(ServiceKind::MwlUnsecure, services->serviceUnsecMwlEnable(),
              static_cast<quint16>(services->serviceUnsecMwlPort()));
    startKind(ServiceKind::UpsUnsecure, services->serviceUnsecUpsEnable(),
              static_cast<quint16>(services->serviceUnsecUpsPort()));
    startKind(ServiceKind::StoreUnsecure, services->serviceUnsecStoreEnable(),
              static_cast<quint16>(services->serviceUnsecStorePort()));
    startKind(ServiceKind::MwlSecure, services->serviceSecMwlEnable(),
              static_cast<quint16>(services->serviceSecMwlPort()));
    startKind(ServiceKind::StoreSecure, services->serviceSecStoreEnable(),
              static_cast<quint16>(services->serviceSecStorePort()));
    startKind(ServiceKind::Exchange, ExchangeSettings::instance()->exchangeIsEnabled(), 0);
}

void PACSServicesStarter::startDicomStoreHelperThreads()
{
    if (!m_storeHelpers.start) {
        Log::warning(QStringLiteral("Store background threads (garbage collector, free-space checker, maintenance "
                                    "scheduler and worker) and the association pool are not available in this "
                                    "build and won't be started"));
        return;
    }
    m_storeHelpers.start();
    m_storeHelpersStarted = true;
}

void PACSServicesStarter::stopService(IService* service)
{
    if (service && service->serviceIsStarted())
        service->stopService();
}

void PACSServicesStarter::stopAllServices()
{
    while (!m_services.isEmpty()) {
        IService* service = m_services.takeFirst();
        stopService(service);
        delete service;
    }
    // The association pool reset and the bounded waits for the background
    // threads belong to the helpers' stop.
    if (m_storeHelpers.stop && m_storeHelpersStarted) {
        m_storeHelpers.stop();
        m_storeHelpersStarted = false;
    }
}
