#pragma once

#include "core/IService.h"
#include "core/Log.h"
#include "settings/PortValidator.h"

#include <QList>
#include <QMap>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>

// Flags passed to the DICOM services' constructors.
extern bool UNSECURE_SERVICE; // plain TCP
extern bool SECURE_SERVICE;   // TLS

// The network services in start order. There is no secure UPS service.
enum class ServiceKind { Http, WadoRs, MwlUnsecure, UpsUnsecure, StoreUnsecure, MwlSecure, StoreSecure, Exchange };

// Opens the network services in their fixed order after a port check and
// closes them in the same order; wires and stops the store's background
// threads. A service is started only when its area has registered it
// (registerService); an enabled service that is not built is logged as not
// available and skipped. Everything here runs on the main thread.
class PACSServicesStarter : public QObject
{
    Q_OBJECT
public:
    // What starts the store's background threads (garbage collector, disk
    // free-space checker, maintenance scheduler and worker, association pool)
    // and stops them again; provided by the areas that own them.
    struct StoreHelpers
    {
        std::function<void()> start;
        std::function<void()> stop;
    };

    static PACSServicesStarter* getInstance();
    ~PACSServicesStarter() override;

    // Registers how to build the service of one kind: a T constructed from
    // `args` (copied now, passed as lvalues at start).
    template <typename T, typename... Args>
    void registerService(ServiceKind kind, Args... args)
    {
        m_factories[kind] = [args...](PACSServicesStarter* starter, bool enabled, quint16 port) mutable {
            starter->startService<T>(enabled, port, args...);
        };
    }
    bool isServiceRegistered(ServiceKind kind) const { return m_factories.contains(kind); }
    void setStoreHelpers(const StoreHelpers& helpers) { m_storeHelpers = helpers; }

    // Creates, starts and keeps one service of type T.
    template <typename T, typename... Args>
    void startService(bool enabled, quint16 port, Args&&... args);

    void stopService(IService* service);
    // The services that started, in start order.
    QList<IService*> services() const { return m_services; }

    // The display name of a kind's service type, for the log.
    static QString serviceTypeName(ServiceKind kind);

public slots:
    void startAllServices();
    void startDicomStoreHelperThreads();
    void stopAllServices();

private:
    PACSServicesStarter() = default;
    void startKind(ServiceKind kind, bool enabled, quint16 port);

    QList<IService*> m_services;
    QMap<ServiceKind, std::function<void(PACSServicesStarter*, bool, quint16)>> m_factories;
    StoreHelpers m_storeHelpers;
    bool m_storeHelpersStarted = false;
};

template <typename T, typename... Args>
void PACSServicesStarter::startService(bool enabled, quint16 port, Args&&... args)
{
    if (!enabled)
        return;
    const QString name = QString::fromLatin1(typeid(T).name());
    if (!PortValidator::isPortValid(port)) {
        LOG_INFO(LogRanks::root, -1) << Q_FUNC_INFO << " Port: " << port << " is not valid. Service " << name
                                     << " won't be started";
        return;
    }
    try {
        std::unique_ptr<T> service(new T(std::forward<Args>(args)...));
        if (service->startService(port)) {
            LOG_INFO(LogRanks::root, -1) << "Successfully started " << "service " << name << " on port " << port;
            m_services.append(service.release());
        } else {
            LOG_ERROR(LogRanks::root, -1) << "Failed to start service " << name << " on port " << port;
            stopService(service.get());
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LogRanks::root, -1) << "Exception while starting service " << name << ":" << e.what();
    }
}
