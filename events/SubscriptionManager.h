#pragma once

#include "events/Event.h"

#include <QMultiMap>
#include <QObject>
#include <QReadWriteLock>

// Turns a raised event into one pending NOTIFICATION_EVENTS row per subscriber
// of its type, and keeps the subscriptions in a cache that mirrors
// NOTIFICATION_SUBSCRIPTIONS (the database is written first, the cache after).
//
// Lock: m_lock guards m_subscriptions; onEvent reads it on the main thread,
// the administration API changes it from HTTP worker threads.
class SubscriptionManager : public QObject
{
    Q_OBJECT
public:
    static SubscriptionManager* getInstance();

    QMultiMap<EventType, QString> getSubscriptions() const;
    bool addSubscription(EventType type, const QString& address);
    // Type -1 means any type, an empty address any address (not both). The
    // number of cache entries removed, or -1 when the database refused or failed.
    int deleteSubscriptions(EventType type, const QString& address);
    bool updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                             const QString& oldAddress);

public slots:
    void onEvent(const Event& event);

private:
    SubscriptionManager();

    mutable QReadWriteLock m_lock;
    QMultiMap<EventType, QString> m_subscriptions;
};
