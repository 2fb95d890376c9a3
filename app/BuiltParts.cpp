#include "admin/HttpService.h"
#include "amqp/AmqpPublisher.h"
#include "amqp/ExchangeService.h"
#include "app/PACSServicesStarter.h"
#include "app/StartupParts.h"
#include "dicom/commitment/ReportDelivery.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/DicomAssociationPool.h"
#include "dicom/net/MWLService.h"
#include "dicom/net/StoreService.h"
#include "dicom/net/UPSService.h"
#include "dicom/retrieve/InstancesAhead.h"
#include "dicom/store/DiskFreeSpaceCheckerThread.h"
#include "dicom/store/RefusedInstances.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "dicomweb/WadoRsService.h"
#include "events/EmailSender.h"
#include "events/EventManager.h"
#include "events/EventSource.h"
#include "events/INotifySenderFactory.h"
#include "maintenance/GarbageCollector.h"
#include "maintenance/GarbageCollectorThread.h"
#include "maintenance/MaintenanceScheduler.h"
#include "maintenance/MaintenanceWorker.h"
#include "hl7/service/Hl7v2Manager.h"
#include "settings/ServerState.h"
#include "transfer/TransferSessions.h"

#include <QList>
#include <QSharedPointer>

#include <memory>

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

// The maintenance threads: the garbage collector, the scheduler of the
// weekly windows and the worker that runs the tasks. Made on the main thread
// at store start, so their collections and passes run there.
struct Maintenance
{
    std::unique_ptr<GarbageCollectorThread> garbageCollector;
    std::unique_ptr<MaintenanceScheduler> scheduler;
    std::unique_ptr<MaintenanceWorker> worker;
    QList<QMetaObject::Connection> connections;
};
Maintenance maintenance;

void startGarbageCollector()
{
    maintenance.garbageCollector = std::make_unique<GarbageCollectorThread>();
    maintenance.garbageCollector->start();
}

// Before the free-space checker: the scheduler, then the worker.
void startMaintenance()
{
    maintenance.scheduler = std::make_unique<MaintenanceScheduler>();
    maintenance.worker = std::make_unique<MaintenanceWorker>();
    MaintenanceScheduler* scheduler = maintenance.scheduler.get();
    MaintenanceWorker* worker = maintenance.worker.get();
    maintenance.connections = {
        QObject::connect(scheduler, &MaintenanceScheduler::timeToStartTasks, worker, &MaintenanceWorker::collectTasks),
        QObject::connect(scheduler, &MaintenanceScheduler::sendExistedTaskTypes, ServerState::getInstance(),
                         &ServerState::currentExistedTaskTypes, Qt::DirectConnection),
        QObject::connect(ServerState::getInstance(), &ServerState::updateServerState, scheduler,
                         &MaintenanceScheduler::updateSchedules, Qt::DirectConnection),
        QObject::connect(diskFreeSpaceChecker().data(), &DiskFreeSpaceCheckerThread::freeUpStorage, worker,
                         &MaintenanceWorker::collectRemoveTasksByStorage),
    };
    scheduler->start();
    worker->start();
}

void stopMaintenance()
{
    if (maintenance.worker) {
        // Drops the waiting tasks and waits for the running ones.
        maintenance.worker->quit();
        stopThread(maintenance.worker.get());
    }
    if (maintenance.scheduler)
        stopThread(maintenance.scheduler.get());
    for (const QMetaObject::Connection& connection : maintenance.connections)
        QObject::disconnect(connection);
    maintenance.connections.clear();
    maintenance.worker.reset();
    maintenance.scheduler.reset();
    if (maintenance.garbageCollector) {
        stopThread(maintenance.garbageCollector.get());
        maintenance.garbageCollector.reset();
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

    // The administration API, started first of all services.
    starter->registerService<HttpService>(ServiceKind::Http);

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

    // DICOMweb: QIDO-RS, STOW-RS, UPS-RS, WADO-RS and WADO-URI on one port.
    starter->registerService<WadoRsService>(ServiceKind::WadoRs);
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
    parts.abortOutgoingAssociations = [] { AssociationUser::abortAll(); };
    parts.endSessions = [] {
        TransferSessions::closeAll();
        InstancesAhead::waitForWorkers();
    };
    // The store pipeline, and the store's background threads: the free-space
    // checker and the association pool; every settings change rebuilds the
    // pipeline so that it follows the upstream-archive settings. The garbage
    // collector starts first, then the pool, the maintenance scheduler and
    // worker (the worker answers the checker's freeUpStorage requests), the
    // checker last; the maintenance threads stop first, before the pool their
    // uploads borrow from.
    parts.collectUnremovedItems = [] { GarbageCollector::deleteUnremovedItems(); };
    parts.createStorePipeline = [] { StoreDicomFileOperationManager::createInstance(); };
    parts.freeStorePipeline = [] { StoreDicomFileOperationManager::freeInstance(); };
    starter->setStoreHelpers({[] {
                                  pipelineRebuild = QObject::connect(
                                      ServerState::getInstance(), &ServerState::updateServerState,
                                      StoreDicomFileOperationManager::getInstance(),
                                      &StoreDicomFileOperationManager::reinitializePipeline, Qt::DirectConnection);
                                  startGarbageCollector();
                                  DicomAssociationPool::getInstance();
                                  ReportDelivery::resume();
                                  // The worker that answers the checker's
                                  // requests to free space is connected
                                  // before the checker's first measurement.
                                  startMaintenance();
                                  if (!diskFreeSpaceChecker()->isRunning())
                                      diskFreeSpaceChecker()->startMeasuring();
                                  // The listeners come after this: a store
                                  // chooses its device by the measured space.
                                  diskFreeSpaceChecker()->waitForFirstMeasurement(5000);
                              },
                              [] {
                                  stopMaintenance();
                                  RefusedInstances::finish();
                                  DicomAssociationPool::resetInstance();
                                  stopThread(diskFreeSpaceChecker().data());
                                  QObject::disconnect(pipelineRebuild);
                              }});
}
