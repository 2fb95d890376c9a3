#include "events/EventManager.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/events/EventDAO.h"
#include "database/sql/RowClaims.h"
#include "events/EventFactory.h"
#include "events/INotifySenderFactory.h"
#include "settings/EventsSettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QThreadPool>

#include <limits>

EventManager* EventManager::m_instance = nullptr;

namespace {
// Rows claimed at once; a pass claims again until none is due.
constexpr int claimBatch = 50;
} // namespace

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
    if (sender->sendNotify(*event, destination)) {
        DAOFacade::setEventCompleted(record->id, QDateTime::currentDateTime());
        return true;
    }
    // Retried with growing waits for as long as the event lives (an outage of
    // the mail server or broker over hours is outlasted), or until an
    // administrator's count of attempts is spent. The wait is kept in the row,
    // so that a restart or another process keeps to it.
    const int failures = record->attempts + 1;
    const qint64 delay = retryDelayMs(failures);
    const qint64 due = QDateTime::currentMSecsSinceEpoch() + delay;
    const qint64 end = record->eventTime.isValid()
        ? record->eventTime.toMSecsSinceEpoch() + qint64(EventsSettings::instance()->getEventLifetime()) * 3600000
        : due;
    if ((m_attemptCount > 0 && failures >= m_attemptCount) || due > end) {
        LOG_ERROR(LogRanks::notifications, -1) << QStringLiteral("Event (type '%1') delivery error to %2.")
                                                      .arg(EventData::typeToString(record->type), record->subscriber);
        DAOFacade::setEventFailed(record->id);
        return true;
    }
    if (!EventDAO::setRetry(record->id, failures, int(delay)))
        return false;
    const QString attempt = m_attemptCount > 0 ? QStringLiteral("attempt %1 of %2").arg(failures).arg(m_attemptCount)
                                               : QStringLiteral("attempt %1").arg(failures);
    LOG_WARN(LogRanks::notifications, -1)
        << QStringLiteral("Event (type '%1') delivery to %2 failed (%3); next attempt in %4 ms.")
               .arg(EventData::typeToString(record->type), record->subscriber, attempt)
               .arg(delay);
    return false;
}

void EventManager::ProcessEventsThread::run()
{
    m_nextRetryDue.store(0);
    // Each row is claimed before its delivery, so that a second server
    // process on the same database never sends it too.
    QSet<qint64> seen;
    bool more = true;
    while (more && !isStopRequested()) {
        setNeedRestart(false);
        QVector<QSharedPointer<EventData>> rows;
        if (!EventDAO::claimDueEvents(rows, claimBatch))
            break;
        more = false;
        QElapsedTimer sinceRefresh;
        sinceRefresh.start();
        int i = 0;
        for (; i < rows.size(); ++i) {
            if (isStopRequested())
                break;
            // Newer rows raised meanwhile go first: claim again.
            if (isNeedRestart() && i > 0) {
                more = true;
                break;
            }
            // A row claimed twice in one pass could not be stored; the next
            // pass tries it again.
            if (seen.contains(rows.at(i)->id)) {
                EventDAO::releaseClaim(rows.at(i)->id);
                continue;
            }
            seen.insert(rows.at(i)->id);
            more = true;
            deliver(rows.at(i));
            // Slow deliveries must not let the batch's claims expire.
            if (sinceRefresh.elapsed() > RowClaims::refreshIntervalMs) {
                EventDAO::refreshClaims();
                sinceRefresh.restart();
            }
        }
        for (; i < rows.size(); ++i)
            EventDAO::releaseClaim(rows.at(i)->id);
    }
    // The next pass starts when the earliest waiting row is due, whichever
    // process stored it.
    qint64 wait = -1;
    if (EventDAO::msUntilNextAttempt(wait) && wait >= 0)
        // Not at once even when due now: the row may be another process's.
        m_nextRetryDue.store(QDateTime::currentMSecsSinceEpoch() + qMax<qint64>(wait + 1, 100));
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
    m_thread->setRetryDelays(EventsSettings::instance()->getRetryDelaysMs());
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
