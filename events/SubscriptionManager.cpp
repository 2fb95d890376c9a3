/*
 * Holds the subscription cache behind one process-wide instance and fans each raised event out to
 * its subscribers. Every change goes to the database first. The cache is touched only after the
 * database call succeeds, and only under the write lock. onEvent copies the matching addresses
 * under the read lock, then releases it before queuing one database write per subscriber on the
 * global thread pool.
 */
#include "events/SubscriptionManager.h"

#include "core/Log.h"
#include "database/DAOFacade.h"

#include <QCoreApplication>
#include <QThreadPool>

// Function-local static: built once, on the first call from any thread.
SubscriptionManager* SubscriptionManager::getInstance()
{
    static SubscriptionManager instance;
    return &instance;
}

SubscriptionManager::SubscriptionManager()
{
    // Queued onEvent calls run on the main thread's event loop, whichever
    // thread asked for the manager first.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
    // If the load fails, the cache starts empty. Events then reach no one until an add or an
    // update puts entries back.
    if (!DAOFacade::getSubscriptions(m_subscriptions)) {
        m_subscriptions.clear();
        Log::error(QStringLiteral("Failed to get the list of subscriptions for the notification system."),
                   LogRanks::notifications);
    }
}

QMultiMap<EventType, QString> SubscriptionManager::getSubscriptions() const
{
    QReadLocker lock(&m_lock);
    return m_subscriptions;
}

bool SubscriptionManager::addSubscription(EventType type, const QString& address)
{
    if (!DAOFacade::addSubscription(type, address))
        return false;
    QWriteLocker lock(&m_lock);
    m_subscriptions.insert(type, address);
    return true;
}

int SubscriptionManager::deleteSubscriptions(EventType type, const QString& address)
{
    // The database is asked first. Its refusal returns -1 and leaves the cache untouched.
    if (!DAOFacade::deleteSubscriptions(type, address))
        return -1;
    QWriteLocker lock(&m_lock);
    int removed = 0;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        // UnknownEventType matches every type, and an empty address matches every address. Erasing
        // through the returned iterator keeps the walk valid while entries are removed.
        const bool typeMatches = type == UnknownEventType || it.key() == type;
        const bool addressMatches = address.isEmpty() || it.value() == address;
        if (typeMatches && addressMatches) {
            it = m_subscriptions.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

bool SubscriptionManager::updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                                              const QString& oldAddress)
{
    // Identical old and new values report success without touching the database.
    if (newType == oldType && newAddress == oldAddress)
        return true;
    if (!DAOFacade::updateSubscriptions(newType, newAddress, oldType, oldAddress))
        return false;
    // The cache is replaced by a fresh read of the whole table, not patched. If that read fails,
    // false is returned even though the database was already updated, and the old cache stays.
    QMultiMap<EventType, QString> fresh;
    if (!DAOFacade::getSubscriptions(fresh))
        return false;
    QWriteLocker lock(&m_lock);
    m_subscriptions = fresh;
    return true;
}

void SubscriptionManager::onEvent(const Event& event)
{
    const QSharedPointer<EventData> record = event.record();
    // An event without a record has nothing to store or fan out.
    if (!record)
        return;
    QStringList addresses;
    {
        // The addresses are copied so the lock is released before any work is queued.
        QReadLocker lock(&m_lock);
        addresses = m_subscriptions.values(record->type);
    }
    for (const QString& address : qAsConst(addresses)) {
        // Each subscriber gets its own copy of the record with `subscriber` set, so the pooled
        // tasks share no mutable data. Each lambda keeps its copy alive until the write runs.
        auto copy = QSharedPointer<EventData>::create(*record);
        copy->subscriber = address;
        QThreadPool::globalInstance()->start([copy] { DAOFacade::addEvent(copy, false, false); });
    }
}
