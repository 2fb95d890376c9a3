#pragma once

#include "hl7/Hl7Types.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class QSqlQuery;
class SqlConnection;

namespace hl7::DAO {

// One row of HL7_EVENT: an order status change still to be announced to the
// ordering system. Every operation runs one statement on the given connection
// (a pooled one of its own when null) inside whatever transaction the caller
// holds, and returns whether the statement ran.
struct Event
{
    unsigned long long id = 0;
    OrderStatus status = OrderStatus::SC;
    unsigned long long orderId = 0;
    QString eventTime;
    QString performedStationTitle;
    // A deferred event waits for the link's send-complete timeout, counted
    // from eventTime.
    bool isDeferred = false;
    EventSource eventSource = 0;

    // Stores every field but `id`, then sets `id` to the new row's.
    bool saveNew(QSharedPointer<SqlConnection> connection);
    // Moves the row's EVENT_TIME to now; the record keeps its eventTime.
    bool updateTime(QSharedPointer<SqlConnection> connection);
    // Writes status, eventTime and isDeferred into the row.
    bool changeStatus(QSharedPointer<SqlConnection> connection);
    bool remove(QSharedPointer<SqlConnection> connection) const;

    // Locks the row until the caller's transaction ends unless another
    // transaction holds it (another process serving the same database is at
    // work on it) or it is gone; `held` tells whether it is now the caller's.
    // The row alone is locked, never a range: new events are still written
    // meanwhile.
    bool claim(bool& held, QSharedPointer<SqlConnection> connection) const;
    // Both finds append to `events`: all events in the order they were
    // raised, those of a study in the order the database returns them.
    static bool find(QVector<Event>& events, QSharedPointer<SqlConnection> connection);
    // The events of every order whose worklist entry belongs to that study.
    static bool find(QVector<Event>& events, QString const& studyUid, QSharedPointer<SqlConnection> connection);
};

// Reads the current row of a select over HL7_EVENT.
void fillEvent(Event& event, QSqlQuery const& query);

} // namespace hl7::DAO
