#include "hl7/service/Hl7v2Manager.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/ScheduledProceduresWorklist.h"
#include "hl7/service/Hl7HostWorker.h"
#include "settings/HL7Settings.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <map>
#include <set>

namespace {

constexpr int eventPassIntervalMs = 5000;
constexpr int eventsPerCommit = 500;

// A worker is destroyed by its own thread's event loop.
void sendDelete(QObject* object)
{
    object->deleteLater();
}

void postControl(const std::shared_ptr<Hl7HostWorker>& worker, int type)
{
    QCoreApplication::postEvent(worker.get(), new QEvent(static_cast<QEvent::Type>(type)));
}

} // namespace

Hl7v2Manager::Hl7v2Manager() = default;

Hl7v2Manager::~Hl7v2Manager()
{
    LOG_TRACE(hl7::serviceLogSource, -1) << "virtual Hl7v2Manager::~Hl7v2Manager()" << "start";
    QObject::disconnect(HL7Settings::instance(), nullptr, this, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& worker : workers) {
            QThread* thread = threads[worker->id()];
            connect(worker.get(), &Hl7HostWorker::stoped, thread, &QThread::quit, Qt::DirectConnection);
            if (worker->isRunning()) {
                stoppingWorkers.push_back(worker);
                postControl(worker, Hl7HostWorker::stopEvent);
            } else {
                thread->quit();
            }
        }
        workers.clear();
    }
    while (!threads.empty()) {
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->second->wait(1)) {
                delete it->second;
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    LOG_TRACE(hl7::serviceLogSource, -1) << "virtual Hl7v2Manager::~Hl7v2Manager()" << "end";
}

std::shared_ptr<Hl7HostWorker> Hl7v2Manager::createWorker(const Hl7Host& host)
{
    std::shared_ptr<Hl7HostWorker> worker(new Hl7HostWorker(host), sendDelete);
    worker->moveToThread(threadFor(host.id()));
    connect(worker.get(), &Hl7HostWorker::stoped, this, &Hl7v2Manager::removeStoped, Qt::QueuedConnection);
    return worker;
}

QThread* Hl7v2Manager::threadFor(int hostId)
{
    QThread*& thread = threads[hostId];
    if (!thread) {
        thread = new QThread;
        thread->setObjectName(QStringLiteral("HL7v2_host") + QString::number(hostId));
    }
    // A host removed earlier left its thread finished; a host added again
    // under that id needs it running to receive its start event.
    if (!thread->isRunning())
        thread->start(QThread::InheritPriority);
    return thread;
}

void Hl7v2Manager::reconfigureWorkers()
{
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
    std::lock_guard<std::mutex> lock(mutex);
    QList<Hl7Host> hosts = HL7Settings::instance()->getHl7Hosts();
    Hl7Connection::setIdleTimeout(HL7Settings::instance()->connectionIdleTimeoutSeconds() * 1000);
    Hl7Connection::setMaxFrameSize(HL7Settings::instance()->maxFrameSize());

    for (std::size_t position = 0; position < workers.size();) {
        std::shared_ptr<Hl7HostWorker> worker = workers[position];
        auto record = std::find_if(hosts.begin(), hosts.end(),
                                   [&](const Hl7Host& host) { return host.id() == worker->id(); });
        if (record == hosts.end()) {
            stoppingWorkers.push_back(worker);
            postControl(worker, Hl7HostWorker::stopEvent);
            workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(position));
            continue;
        }
        if (*record != worker->config()) {
            stoppingWorkers.push_back(worker);
            std::shared_ptr<Hl7HostWorker> replacement = createWorker(*record);
            workers[position] = replacement;
            // The new worker opens the link only once the old one has closed
            // it, so that a listener's port is free again.
            if (record->enabled())
                connect(worker.get(), &Hl7HostWorker::stoped, replacement.get(), &Hl7HostWorker::start,
                        Qt::QueuedConnection);
            postControl(worker, Hl7HostWorker::stopEvent);
        } else if (record->enabled() && !worker->isRunning()) {
            postControl(worker, Hl7HostWorker::startEvent);
        } else if (!record->enabled() && worker->isRunning()) {
            postControl(worker, Hl7HostWorker::stopEvent);
        }
        hosts.erase(record);
        ++position;
    }

    for (const Hl7Host& host : hosts) {
        std::shared_ptr<Hl7HostWorker> worker = createWorker(host);
        if (host.enabled() && host.connectionType() == Hl7Host::Server && !listenersReported) {
            listenersPending.insert(worker.get());
            connect(worker.get(), &Hl7HostWorker::startAttempted, this, &Hl7v2Manager::listenerStartAttempted,
                    Qt::QueuedConnection);
        }
        if (host.enabled())
            postControl(worker, Hl7HostWorker::startEvent);
        workers.push_back(worker);
    }
    // A link stopped or replaced before it tried its port is not waited for.
    for (auto pending = listenersPending.begin(); pending != listenersPending.end();) {
        const bool current = std::any_of(workers.begin(), workers.end(), [&](const auto& worker) {
            return worker.get() == *pending && worker->config().enabled();
        });
        pending = current ? std::next(pending) : listenersPending.erase(pending);
    }
    reportListenersOnceStarted();
    timerId = startTimer(eventPassIntervalMs, Qt::CoarseTimer);
}

void Hl7v2Manager::listenerStartAttempted()
{
    listenersPending.erase(static_cast<const Hl7HostWorker*>(sender()));
    reportListenersOnceStarted();
}

void Hl7v2Manager::reportListenersOnceStarted()
{
    if (listenersReported || !listenersPending.empty())
        return;
    listenersReported = true;
    emit listenersStarted();
}

void Hl7v2Manager::stopAll()
{
    LOG_TRACE(hl7::serviceLogSource, -1) << "void Hl7v2Manager::stopAll()" << "start";
    std::lock_guard<std::mutex> lock(mutex);
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
    if (workers.empty() && stoppingWorkers.empty()) {
        emit finished();
    } else {
        for (const auto& worker : workers) {
            connect(worker.get(), &Hl7HostWorker::stoped, threads[worker->id()], &QThread::quit,
                    Qt::DirectConnection);
            postControl(worker, Hl7HostWorker::stopEvent);
            stoppingWorkers.push_back(worker);
        }
        workers.clear();
    }
    LOG_TRACE(hl7::serviceLogSource, -1) << "void Hl7v2Manager::stopAll()" << "end";
}

void Hl7v2Manager::removeStoped()
{
    LOG_TRACE(hl7::serviceLogSource, -1) << "void Hl7v2Manager::removeStoped()" << "start";
    auto* stopped = qobject_cast<Hl7HostWorker*>(sender());
    if (!stopped)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(stoppingWorkers.begin(), stoppingWorkers.end(),
                           [stopped](const auto& worker) { return worker.get() == stopped; });
    if (it != stoppingWorkers.end()) {
        const bool replaced = std::any_of(workers.begin(), workers.end(),
                                          [stopped](const auto& worker) { return worker->id() == stopped->id(); });
        if (!replaced)
            connect(stopped, &QObject::destroyed, threads[stopped->id()], &QThread::quit, Qt::DirectConnection);
        stoppingWorkers.erase(it);
    }
    if (stoppingWorkers.empty() && workers.empty()) {
        LOG_TRACE(hl7::serviceLogSource, -1) << "emit finished";
        emit finished();
    }
    LOG_TRACE(hl7::serviceLogSource, -1) << "void Hl7v2Manager::removeStoped()" << "end";
}

void Hl7v2Manager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return;
    killTimer(timerId);
    timerId = 0;
    prepareEventMessages();
    timerId = startTimer(eventPassIntervalMs, Qt::CoarseTimer);
}

void Hl7v2Manager::prepareEventMessages()
{
    auto connection = QSharedPointer<SqlConnection>::create();
    QVector<hl7::DAO::Event> events;
    if (!connection->startTransaction() || !hl7::DAO::Event::find(events, connection)) {
        LOG_WARN(hl7::serviceLogSource, -1) << "Cannot find unhandled HL7 event";
        return;
    }
    // Returning without commit rolls back what the pass did since its last
    // commit: those events are tried again at the next one. A pass commits
    // every `eventsPerCommit` closed events, so that a large backlog keeps
    // its progress and holds its row locks briefly.
    int closedSinceCommit = 0;
    const auto closed = [&]() {
        if (++closedSinceCommit < eventsPerCommit)
            return true;
        closedSinceCommit = 0;
        return connection->commitTransaction() && connection->startTransaction();
    };
    // Per order, events are offered in the order they were raised: one that
    // waits holds back the later ones of its order.
    std::set<unsigned long long> waitingOrders;
    // Orders read in this pass, and those that no link serves: every other
    // event of such an order is closed without reading its worklist entry or
    // its message again.
    std::map<unsigned long long, hl7::DAO::Order> orders;
    std::set<unsigned long long> unservedOrders;
    // Links that queued a message in this pass: told once it is committed.
    std::set<Hl7HostWorker*> fed;
    for (hl7::DAO::Event& event : events) {
        if (waitingOrders.count(event.orderId))
            continue;
        // An event is worked on only under its row lock: one another
        // process holds (or has closed meanwhile) is left to it, and the
        // later events of its order wait.
        bool held = false;
        if (!event.claim(held, connection)) {
            LOG_WARN(hl7::serviceLogSource, -1) << "Cannot claim HL7 event";
            return;
        }
        if (!held) {
            waitingOrders.insert(event.orderId);
            continue;
        }
        auto known = orders.find(event.orderId);
        if (known == orders.end()) {
            hl7::DAO::Order read;
            if (!read.find(event.orderId, connection)) {
                LOG_WARN(hl7::serviceLogSource, -1) << "Cannot find order for HL7 event";
                return;
            }
            known = orders.emplace(event.orderId, read).first;
        }
        hl7::DAO::Order& order = known->second;
        if (event.isDeferred && static_cast<qint16>(event.status) == order.status) {
            if (!event.remove(connection) || !closed()) {
                LOG_WARN(hl7::serviceLogSource, -1) << "DB error. HL7 events not removed";
                return;
            }
            continue;
        }
        // A deferred event still changes its order's status when it is
        // closed, after its wait: it takes the full path below.
        if (!event.isDeferred && order.id != 0
            && (unservedOrders.count(order.id)
                || std::none_of(workers.begin(), workers.end(),
                                [&order](const auto& worker) { return worker->maySend(order); }))) {
            LOG_DEBUG(hl7::serviceLogSource, -1)
                << "No HL7 link sends the status of order " << QString::number(order.id) << ". Event closed";
            if (!event.remove(connection) || !closed()) {
                LOG_WARN(hl7::serviceLogSource, -1) << "DB error. HL7 events not removed";
                return;
            }
            continue;
        }
        ScheduledProceduresWorklist entry;
        if (order.id != 0 && !MWLDAO::findMwlById(entry, static_cast<quint64>(order.idMwl), connection)) {
            LOG_WARN(hl7::serviceLogSource, -1) << "Cannot find MWL for HL7 event";
            return;
        }
        if (order.id == 0 || entry.id <= 0) {
            // Nothing could ever be sent for it: it would be read again at
            // every pass.
            LOG_WARN(hl7::serviceLogSource, -1)
                << "Cannot find order or MWL for HL7 event " << QString::number(event.id) << ". Event closed";
            if (!event.remove(connection) || !closed()) {
                LOG_WARN(hl7::serviceLogSource, -1) << "DB error. HL7 events not removed";
                return;
            }
            continue;
        }
        const QString startDateTime = entry.steps.isEmpty() ? QString() : entry.steps.first().performedStartDateTime;
        const unsigned long long stepId = entry.steps.isEmpty() ? 0 : static_cast<unsigned long long>(entry.steps.first().id);
        bool taken = false;
        bool later = false;
        for (const auto& worker : workers) {
            const Hl7HostWorker::Offer offer =
                worker->createMessage(event, order, entry.studyInstanceUid, startDateTime, stepId, connection);
            if (offer == Hl7HostWorker::Offer::Taken) {
                taken = true;
                fed.insert(worker.get());
                break;
            }
            later = later || offer == Hl7HostWorker::Offer::Later;
        }
        if (!taken && later) {
            waitingOrders.insert(event.orderId);
            continue;
        }
        // An event that no link sends (an ORM order, a sender no link
        // lists) is closed like one whose message is queued.
        if (!taken) {
            LOG_DEBUG(hl7::serviceLogSource, -1)
                << "No HL7 link sends the status of order " << QString::number(order.id) << ". Event closed";
            unservedOrders.insert(order.id);
        }
        if (event.isDeferred && !order.updateStatus(event.status, connection)) {
            LOG_WARN(hl7::serviceLogSource, -1) << "Cannot update order " << QString::number(order.id) << " status";
            return;
        }
        if (!event.remove(connection) || !closed()) {
            LOG_WARN(hl7::serviceLogSource, -1) << "DB error. HL7 events not removed";
            return;
        }
    }
    if (!connection->commitTransaction()) {
        LOG_WARN(hl7::serviceLogSource, -1) << "DB error. HL7 messages from events not saved";
        return;
    }
    // The new messages go now, not at the links' next poll.
    for (Hl7HostWorker* worker : fed)
        QMetaObject::invokeMethod(worker, [worker] { worker->sendQueued(); }, Qt::QueuedConnection);
}
