#include "amqp/AmqpPublisher.h"
#include "amqp/ExchangeService.h"
#include "app/PACSServicesStarter.h"
#include "app/StartupParts.h"
#include "events/EmailSender.h"
#include "events/EventManager.h"
#include "events/EventSource.h"
#include "events/INotifySenderFactory.h"

StartupParts& startupParts()
{
    static StartupParts parts;
    return parts;
}

// Every area that brings a network service, a background thread or a
// start-up step registers it here, for example:
//   starter->registerService<StoreService>(ServiceKind::StoreUnsecure, UNSECURE_SERVICE);
//   starter->setStoreHelpers({start, stop});
//   startupParts().createStorePipeline = [] { StoreDicomFileOperationManager::createInstance(); };
void registerBuiltParts(PACSServicesStarter* starter)
{
    StartupParts& parts = startupParts();

    // Notifications: the senders by address protocol, the event manager and
    // the event source; the AMQP worklist consumer as the last service.
    parts.registerNotifySenders = [] {
        INotifySenderFactory::addNotify(QStringLiteral("email"), QSharedPointer<EmailSender>::create());
        INotifySenderFactory::addNotify(QStringLiteral("amqp"), QSharedPointer<AmqpPublisher>::create());
    };
    parts.startEventManager = [] {
        EventManager::createInstance();
        EventManager::getInstance()->startCleaner();
        EventManager::getInstance()->startHandler();
        EventSource::getInstance();
    };
    parts.freeEventManager = [] { EventManager::freeInstance(); };
    starter->registerService<ExchangeService>(ServiceKind::Exchange);
}
