#pragma once

#include "database/events/EventData.h"

#include <QMultiMap>
#include <QString>

// Rows of NOTIFICATION_SUBSCRIPTIONS: which subscriber address receives which
// event type. A type of -1 means "no type given", an empty address "no
// address given". Each call runs one statement on a pooled connection of its
// own.
class SubscriptionDAO
{
public:
    static bool addSubscription(EventType type, const QString& address);
    // The rows matching the given type, the given address, or both.
    static bool deleteSubscriptions(EventType type, const QString& address);
    // Adds one entry per row; the map is not cleared first.
    static bool getSubscriptions(QMultiMap<EventType, QString>& subscriptions);
    // Sets the given new values in the rows that match the given old values;
    // with no old value at all every row changes.
    static bool updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                                    const QString& oldAddress);
};
