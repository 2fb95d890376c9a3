#include "amqp/AmqpPublisher.h"
#include "amqp/ExchangeService.h"
#include "app/PACSServicesStarter.h"
#include "app/StartupParts.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/DicomAssociationPool.h"
#include "dicom/net/MWLService.h"
#include "dicom/net/StoreService.h"
#include "dicom/net/UPSService.h"
#include "dicom/store/DiskFreeSpaceCheckerThread.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "events/EmailSender.h"
#include "events/EventManager.h"
#include "events/EventSource.h"
#include "events/INotifySenderFactory.h"
#include "hl7/service/Hl7v2Manager.h"
#include "settings/ServerState.h"

#include <QSharedPointer>

namespace {

// The store's free-space checker, made once and kept until the process ends.
QSharedPointer<DiskFreeSpaceCheckerThread> diskFreeSpaceChecker()
{
    static QSharedPointer<DiskFreeSpaceCheckerThread> checker(new DiskFreeSpaceCheckerThread);
    return checker;
}

QMetaObject::Connection pipelineRebuild;

// A background thread that does not end within 5000 ms of being asked is
// ended forcibly.
void stopThread(QThread* thread)
{
    thread->quit();
    if (!thread->wait(5000)) {
        thread->terminate();
        thread->wait();
    }
}

} // namespace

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

    // HL7: the manager of the HL7 host links, on the thread the shell makes.
    parts.createHl7Manager = []() -> QObject* { return new Hl7v2Manager; };

    // DICOM network layer: the worklist, procedure-step and store services
    // (there is no secure procedure-step service), the AE-title cache and the
    // pool of associations to the upstream archive.
    starter->registerService<MWLService>(ServiceKind::MwlUnsecure, UNSECURE_SERVICE);
    starter->registerService<UPSService>(ServiceKind::UpsUnsecure, UNSECURE_SERVICE);
    starter->registerService<StoreService>(ServiceKind::StoreUnsecure, UNSECURE_SERVICE);
    starter->registerService<MWLService>(ServiceKind::MwlSecure, SECURE_SERVICE);
    starter->registerService<StoreService>(ServiceKind::StoreSecure, SECURE_SERVICE);
    parts.updateAeTitleCache = [] { AETitlesCache::getInstance()->updateCache(); };
    // The store pipeline, and the store's background threads: the free-space
    // checker and the association pool; every settings change rebuilds the
    // pipeline so that it follows the upstream-archive settings. The garbage
    // collector, the maintenance scheduler and the worker join these as they
    // arrive; until the worker exists, the checker's freeUpStorage requests go
    // unanswered.
    parts.createStorePipeline = [] { StoreDicomFileOperationManager::createInstance(); };
    parts.freeStorePipeline = [] { StoreDicomFileOperationManager::freeInstance(); };
    starter->setStoreHelpers({[] {
                                  pipelineRebuild = QObject::connect(
                                      ServerState::getInstance(), &ServerState::updateServerState,
                                      StoreDicomFileOperationManager::getInstance(),
                                      &StoreDicomFileOperationManager::reinitializePipeline, Qt::DirectConnection);
                                  if (!diskFreeSpaceChecker()->isRunning())
                                      diskFreeSpaceChecker()->start();
                                  DicomAssociationPool::getInstance();
                              },
                              [] {
                                  DicomAssociationPool::resetInstance();
                                  stopThread(diskFreeSpaceChecker().data());
                                  QObject::disconnect(pipelineRebuild);
                              }});
}
