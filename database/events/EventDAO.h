#pragma once

#include "database/events/EventData.h"
#include "database/events/FindCondition.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QVector>

// Rows of NOTIFICATION_EVENTS: one per raised event and subscriber. Each call
// runs single statements on a pooled connection of its own, without a
// transaction.
class EventDAO
{
public:
    // With readBackId the record's ID is set to the new row's ID; with
    // stampNow the row gets the current local time instead of the record's.
    static bool addEvent(const QSharedPointer<EventData>& event, bool readBackId, bool stampNow);
    static bool setCompleted(qint64 id, const QDateTime& deliveryTime);
    static bool setFailed(qint64 id);
    // Every failed row back to pending.
    static bool resetFailed();
    // One row back to pending, whatever its status: it is delivered again.
    static bool resetStatus(qint64 id);
    static bool remove(qint64 id);
    // Deletes sent rows raised longer ago than the event lifetime; pending
    // and failed rows stay.
    static bool removeOutdated();
    // Filtered, sorted, paged list; a negative limit or offset leaves its
    // clause out. `total`, when given, receives the number of matching rows
    // before paging.
    static bool findEvents(QVector<QSharedPointer<EventData>>& events, const FindCondition& condition, int* total,
                           int limit, int offset);
    // Every pending row, newest first.
    static bool getPendingEvents(QVector<QSharedPointer<EventData>>& events);
    // `event` becomes null when no row has the ID.
    static bool getEvent(qint64 id, QSharedPointer<EventData>& event);
};
