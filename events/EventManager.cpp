#include "events/EventManager.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "events/EventFactory.h"
#include "events/INotifySenderFactory.h"
#include "settings/EventsSettings.h"

#include <QDateTime>
#include <QThreadPool>

EventManager* EventManager::m_instance = nullptr;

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
        const QSharedPointer<EventData>& record = rows.at(i);
        const QSharedPointer<Event> event = EventFactory::getEventHeir(record);
        if (!event || event->getType() == UnknownEventType) {
            LOG_ERROR(LogRanks::notifications, -1) << "Unable to process event with id " << record->id;
            DAOFacade::setEventFailed(record->id);
            continue;
        }
        QString destination;
        const QSharedPointer<INotifySender> sender =
            INotifySenderFactory::getNotifySenderByAddress(record->subscriber, &destination);
        if (!sender) {
            LOG_ERROR(LogRanks::notifications, -1) << "Could not find sender entity for address: " << record->subscriber;
            DAOFacade::setEventFailed(record->id);
            continue;
        }
        bool delivered = false;
        for (int attempt = 0; attempt < m_attemptCount && !delivered; ++attempt)
            delivered = sender->sendNotify(*event, destination);
        if (delivered) {
            DAOFacade::setEventCompleted(record->id, QDateTime::currentDateTime());
        } else {
            LOG_ERROR(LogRanks::notifications, -1) << QStringLiteral("Event (type '%1') delivery error to %2.")
                                                          .arg(EventData::typeToString(record->type), record->subscriber);
            DAOFacade::setEventFailed(record->id);
        }
    }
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
      m_thread(new ProcessEventsThread(this))
{
    m_thread->setAttemptCount(EventsSettings::instance()->getProcessEventAttemptCount());
    connect(m_cleanerTimer, &QTimer::timeout, this, &EventManager::removeOutdatedEvents);
    connect(m_handlerTimer, &QTimer::timeout, this, &EventManager::processEvents);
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
