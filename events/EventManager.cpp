#include "events/EventManager.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "events/EventFactory.h"
#include "events/INotifySenderFactory.h"
#include "settings/EventsSettings.h"

#include <QDateTime>
#include <QSet>
#include <QThreadPool>

#include <limits>

EventManager* EventManager::m_instance = nullptr;

namespace {
QVector<int> g_retryDelaysMs = {1000, 10000, 60000, 300000, 1800000};
}

EventManager::ProcessEventsThread::ProcessEventsThread(QObject* parent) : IStoppable(parent) {}

void EventManager::ProcessEventsThread::setNeedRestart(bool value)
{
    QWriteLocker lock(&m_restartLock);
    m_restart = value;
}

bool EventManager::ProcessEventsThread::isNeedRestart() const
{
    QReadLocker lock(&m_restartLock);
    return m_restart;
}

void EventManager::ProcessEventsThread::reset()
{
    setNeedRestart(false);
    clearStop();
}

qint64 EventManager::ProcessEventsThread::retryDelayMs(int failures) const
{
    if (m_retryDelaysMs.isEmpty())
        return 0;
    return m_retryDelaysMs.at(qBound(0, failures - 1, m_retryDelaysMs.size() - 1));
}

// One attempt at one row. False when the row waits for a later attempt.
bool EventManager::ProcessEventsThread::deliver(const QSharedPointer<EventData>& record)
{
    const QSharedPointer<Event> event = EventFactory::getEventHeir(record);
    if (!event || event->getType() == UnknownEventType) {
        LOG_ERROR(LogRanks::notifications, -1) << "Unable to process event with id " << record->id;
        DAOFacade::setEventFailed(record->id);
        return true;
    }
    QString destination;
    const QSharedPointer<INotifySender> sender =
        INotifySenderFactory::getNotifySenderByAddress(record->subscriber, &destination);
    if (!sender) {
        LOG_ERROR(LogRanks::notifications, -1) << "Could not find sender entity for address: " << record->subscriber;
        DAOFacade::setEventFailed(record->id);
        return true;
    }
    if (record->subscriber.startsWith(QLatin1String("email://")) && !EventFactory::hasEmailForm(record->type)) {
        LOG_ERROR(LogRanks::notifications, -1) << QStringLiteral("Event (type '%1') has no e-mail form; not sent to %2.")
                                                      .arg(EventData::typeToString(record->type), record->subscriber);
        DAOFacade::setEventFailed(record->id);
        return true;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto waiting = m_retries.constFind(record->id);
    if (waiting != m_retries.constEnd() && waiting->due > now)
        return false;

    if (sender->sendNotify(*event, destination)) {
        m_retries.remove(record->id);
        DAOFacade::setEventCompleted(record->id, QDateTime::currentDateTime());
        return true;
    }
    const int failures = (waiting != m_retries.constEnd() ? waiting->failures : 0) + 1;
    const qint64 due = QDateTime::currentMSecsSinceEpoch() + retryDelayMs(failures);
    const qint64 end = record->eventTime.isValid()
        ? record->eventTime.toMSecsSinceEpoch() + qint64(EventsSettings::instance()->getEventLifetime()) * 3600000
        : due;
    if (failures >= m_attemptCount || due > end) {
        m_retries.remove(record->id);
        LOG_ERROR(LogRanks::notifications, -1) << QStringLiteral("Event (type '%1') delivery error to %2.")
                                                      .arg(EventData::typeToString(record->type), record->subscriber);
        DAOFacade::setEventFailed(record->id);
        return true;
    }
    m_retries.insert(record->id, Retry{failures, due});
    LOG_WARN(LogRanks::notifications, -1)
        << QStringLiteral("Event (type '%1') delivery to %2 failed (attempt %3 of %4); next attempt in %5 ms.")
               .arg(EventData::typeToString(record->type), record->subscriber)
               .arg(failures)
               .arg(m_attemptCount)
               .arg(due - QDateTime::currentMSecsSinceEpoch());
    return false;
}

void EventManager::ProcessEventsThread::run()
{
    QVector<QSharedPointer<EventData>> rows;
    if (!DAOFacade::getPendingEvents(rows)) {
        reset();
        return;
    }
    int handledInList = 0;
    for (int i = 0; i < rows.size(); ++i) {
        if (isStopRequested())
            break;
        if (isNeedRestart() && handledInList > 0) {
            rows.clear();
            if (!DAOFacade::getPendingEvents(rows))
                break;
            setNeedRestart(false);
            handledInList = 0;
            i = -1;
            continue;
        }
        ++handledInList;
        deliver(rows.at(i));
    }
    // Rows that are no longer pending (sent, failed or removed elsewhere)
    // need no retry.
    QSet<qint64> pending;
    for (const auto& record : rows)
        pending.insert(record->id);
    qint64 next = 0;
    for (auto it = m_retries.begin(); it != m_retries.end();) {
        if (!pending.contains(it.key())) {
            it = m_retries.erase(it);
            continue;
        }
        if (next == 0 || it->due < next)
            next = it->due;
        ++it;
    }
    m_nextRetryDue.store(next);
    reset();
}

void EventManager::createInstance()
{
    if (!m_instance)
        m_instance = new EventManager();
}

EventManager* EventManager::getInstance()
{
    createInstance();
    return m_instance;
}

void EventManager::freeInstance()
{
    delete m_instance;
    m_instance = nullptr;
}

EventManager::EventManager()
    : m_handlerInterval(EventsSettings::instance()->getEventCheckIntervalMs()),
      m_handlerTimer(new QTimer(this)),
      m_cleanerTimer(new QTimer(this)),
      m_retryTimer(new QTimer(this)),
      m_thread(new ProcessEventsThread(this))
{
    m_thread->setAttemptCount(EventsSettings::instance()->getProcessEventAttemptCount());
    m_thread->setRetryDelays(g_retryDelaysMs);
    m_retryTimer->setSingleShot(true);
    connect(m_cleanerTimer, &QTimer::timeout, this, &EventManager::removeOutdatedEvents);
    connect(m_handlerTimer, &QTimer::timeout, this, &EventManager::processEvents);
    connect(m_retryTimer, &QTimer::timeout, this, &EventManager::processEvents);
    // After each pass: wake up for the earliest waiting retry, unless the
    // handler's own tick comes first.
    connect(m_thread, &QThread::finished, this, [this] {
        const qint64 due = m_thread->nextRetryDue();
        if (due == 0 || !m_handlerTimer->isActive())
            return;
        const qint64 wait = qMax<qint64>(0, due - QDateTime::currentMSecsSinceEpoch());
        if (wait < m_handlerTimer->remainingTime() || m_handlerTimer->remainingTime() < 0)
            m_retryTimer->start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
    });
}

void EventManager::setRetryDelays(const QVector<int>& delaysMs)
{
    g_retryDelaysMs = delaysMs;
}

EventManager::~EventManager()
{
    stopAllAndWait();
}

void EventManager::startHandler()
{
    processEvents();
    m_handlerTimer->setInterval(m_handlerInterval);
    m_handlerTimer->start();
}

void EventManager::stopHandler()
{
    m_handlerTimer->stop();
    m_retryTimer->stop();
    m_thread->reset();
    m_thread->requestStop();
}

void EventManager::processEvents()
{
    if (m_thread->isRunning())
        m_thread->setNeedRestart(true);
    else
        m_thread->start(QThread::InheritPriority);
}

void EventManager::startCleaner()
{
    removeOutdatedEvents();
    m_cleanerTimer->setInterval(3600000);
    m_cleanerTimer->start();
}

void EventManager::stopCleaner()
{
    m_cleanerTimer->stop();
}

void EventManager::removeOutdatedEvents()
{
    QThreadPool::globalInstance()->start([] { DAOFacade::removeOutdatedEvents(); });
}

void EventManager::startAll()
{
    startCleaner();
    startHandler();
}

void EventManager::stopAll()
{
    stopCleaner();
    stopHandler();
}

void EventManager::stopAllAndWait()
{
    stopAll();
    m_thread->wait();
}
