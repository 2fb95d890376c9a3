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
    // Claims for this process up to `limit` pending rows whose next attempt is
    // due and that no other live process holds, newest first (see RowClaims).
    static bool claimDueEvents(QVector<QSharedPointer<EventData>>& events, int limit);
    // A failed attempt: the row stays pending, gives up its claim and waits
    // `delayMs` (by the database clock) before it is due again.
    static bool setRetry(qint64 id, int attempts, int delayMs);
    // Milliseconds until the earliest waiting pending row is due (0 when one
    // is due now), -1 when none waits.
    static bool msUntilNextAttempt(qint64& ms);
    static bool releaseClaim(qint64 id);
    static bool releaseClaims();
    static bool refreshClaims();
    // `event` becomes null when no row has the ID.
    static bool getEvent(qint64 id, QSharedPointer<EventData>& event);
};
