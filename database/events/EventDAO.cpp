/*
 * Stores and reads notification events in NOTIFICATION_EVENTS, each call on its own connection.
 * Events are added with their status; a delivery worker claims pending, due events through
 * RowClaims and reads them back. It then marks each one sent, failed, or due again later: setRetry
 * keeps the attempt count and next time and clears the claim. resetFailed and resetStatus put
 * events back to pending with attempts cleared. Retry times come from the database clock, and
 * msUntilNextAttempt reports how far off the earliest one is, so the worker can wait that long.
 */
#include "database/events/EventDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/RowClaims.h"
#include "database/sql/SqlDialect.h"
#include "settings/EventsSettings.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// Date and time strings are bound in this format, down to milliseconds.
const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
// Every select uses this list, so readEvent finds each column by name whichever query produced the
// row.
const QString eventColumns =
    QStringLiteral("ID, EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME, DELIVERY_TIME, ATTEMPTS");
// The claim queue of events, keyed by ID; claim, release, releaseAll and refresh all use it.
const RowClaims::Queue eventQueue{QStringLiteral("NOTIFICATION_EVENTS"), QStringLiteral("ID")};

// The database clock to the millisecond, as NEXT_ATTEMPT keeps it.
QString databaseNow()
{
    // On MySQL a bare NOW() drops the fraction of a second, so due checks against NEXT_ATTEMPT
    // would lose up to a second.
    return SqlDialect::isMysql() ? QStringLiteral("NOW(3)") : QStringLiteral("NOW()");
}

// CONTEXT that does not parse as a JSON object yields an empty context. Type and status are
// narrowed to qint8 before the enum casts, and ATTEMPTS is set after construction.
QSharedPointer<EventData> readEvent(const QSqlRecord& row)
{
    const QJsonDocument context = QJsonDocument::fromJson(row.value(QStringLiteral("CONTEXT")).toByteArray());
    auto event = QSharedPointer<EventData>::create(
        EventType(qint8(row.value(QStringLiteral("EVENT_TYPE")).toInt())), context.object(),
        row.value(QStringLiteral("SUBSCRIBER")).toString(),
        EventStatus(qint8(row.value(QStringLiteral("STATUS")).toInt())), row.value(QStringLiteral("ID")).toLongLong(),
        row.value(QStringLiteral("EVENT_TIME")).toDateTime(), row.value(QStringLiteral("DELIVERY_TIME")).toDateTime());
    event->attempts = row.value(QStringLiteral("ATTEMPTS")).toInt();
    return event;
}

// One statement with at most one bound event ID.
bool runForId(const QString& sql, const QVariant& id, const char* noConnection, const char* failed)
{
    // An invalid `id` binds nothing, which resetFailed relies on, because its statement has no
    // :event_id.
    SqlConnection connection;
    if (!connection.isOpen()) {
        DAOUtils::abort(noConnection, connection);
        return false;
    }
    connection->prepare(sql);
    if (id.isValid())
        connection->bindValue(QStringLiteral(":event_id"), id);
    if (!connection->exec()) {
        DAOUtils::abort(failed, connection);
        return false;
    }
    return true;
}
} // namespace

// With `stampNow` the row gets the current local time in place of the event's own time. Type and
// status are stored as decimal strings and the context as compact JSON text.
bool EventDAO::addEvent(const QSharedPointer<EventData>& event, bool readBackId, bool stampNow)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "EventDAO: Error during adding event. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("INSERT INTO NOTIFICATION_EVENTS (EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, "
                                       "EVENT_TIME) VALUES (:type, :address, :current_context, :current_status, "
                                       ":current_time)"));
    const QDateTime time = stampNow ? QDateTime::currentDateTime() : event->eventTime;
    connection->bindValue(QStringLiteral(":type"), QString::number(int(event->type)));
    connection->bindValue(QStringLiteral(":address"), event->subscriber);
    connection->bindValue(QStringLiteral(":current_context"),
                          QString::fromUtf8(QJsonDocument(event->context).toJson(QJsonDocument::Compact)));
    connection->bindValue(QStringLiteral(":current_status"), QString::number(int(event->status)));
    connection->bindValue(QStringLiteral(":current_time"), time.toString(timeFormat));
    if (!DAOUtils::execute(connection, "EventDAO: Error during adding event. Can not execute query"))
        return false;
    // Without `readBackId` the event's ID stays as it was.
    if (readBackId)
        event->id = connection->lastInsertId().toLongLong();
    return true;
}

// Sets Sent status and the delivery time; an ID with no row updates nothing and still returns
// true.
bool EventDAO::setCompleted(qint64 id, const QDateTime& deliveryTime)
{
    SqlConnection connection;
    if (!connection.isOpen()) {
        DAOUtils::abort("EventDAO: Error of changing the status in the database for the event. Cannot open connection",
                        connection);
        return false;
    }
    connection->prepare(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1, DELIVERY_TIME = :delivery_time "
                                       "WHERE ID = :event_id")
                            .arg(int(SentEventStatus)));
    connection->bindValue(QStringLiteral(":delivery_time"), deliveryTime.toString(timeFormat));
    connection->bindValue(QStringLiteral(":event_id"), id);
    if (!connection->exec()) {
        DAOUtils::abort("EventDAO: Error of changing the status in the database for the event. Can not execute query",
                        connection);
        return false;
    }
    return true;
}

bool EventDAO::setFailed(qint64 id)
{
    return runForId(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1 WHERE ID = :event_id")
                        .arg(int(FailedEventStatus)),
                    id, "EventDAO: Error of changing the status in the database for the event. Cannot open connection",
                    "EventDAO: Error of changing the status in the database for the event. Can not execute query");
}

// Every failed event becomes pending with ATTEMPTS 0 and NEXT_ATTEMPT NULL, which claimDueEvents
// treats as due at once.
bool EventDAO::resetFailed()
{
    return runForId(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1, ATTEMPTS = 0, NEXT_ATTEMPT = NULL "
                                   "WHERE STATUS = %2")
                        .arg(int(PendingEventStatus))
                        .arg(int(FailedEventStatus)),
                    QVariant(), "EventDAO: Reset failed events error. Cannot open connection",
                    "EventDAO: Reset failed events error. Can not execute query");
}

bool EventDAO::resetStatus(qint64 id)
{
    return runForId(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1, ATTEMPTS = 0, NEXT_ATTEMPT = NULL "
                                   "WHERE ID = :event_id")
                        .arg(int(PendingEventStatus)),
                    id, "EventDAO: Reset failed event error. Cannot open connection",
                    "EventDAO: Reset failed event error. Can not execute query");
}

bool EventDAO::remove(qint64 id)
{
    return runForId(QStringLiteral("DELETE FROM NOTIFICATION_EVENTS WHERE ID = :event_id"), id,
                    "EventDAO: Remove event error. Cannot open connection",
                    "EventDAO: Remove event error. Can not execute query");
}

// Deletes only sent events older than the configured lifetime in hours. PostgreSQL builds the
// interval by concatenation, so a lifetime of 24 becomes '24 HOUR'; other dialects subtract it
// with DATE_SUB.
bool EventDAO::removeOutdated()
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "EventDAO: Remove outdated events error. Cannot open connection"))
        return false;
    const QString ageCondition = SqlDialect::isPostgres()
                                     ? QStringLiteral("EVENT_TIME::timestamp <= NOW() - (:event_lifetime || ' HOUR')::INTERVAL")
                                     : QStringLiteral("EVENT_TIME<= DATE_SUB(SYSDATE(), INTERVAL :event_lifetime HOUR)");
    connection->prepare(QStringLiteral("DELETE FROM NOTIFICATION_EVENTS WHERE STATUS = %1 AND ").arg(int(SentEventStatus))
                        + ageCondition);
    connection->bindValue(QStringLiteral(":event_lifetime"), EventsSettings::instance()->getEventLifetime());
    if (!DAOUtils::execute(connection, "EventDAO: Remove outdated events error. Can not execute query"))
        return false;
    return true;
}

// `condition` writes its WHERE clause and fills `parameters` in positional order. A negative limit
// or offset leaves that clause out. DAOUtils::totalCountParts supplies the count parts of the
// select when `total` is wanted.
bool EventDAO::findEvents(QVector<QSharedPointer<EventData>>& events, const FindCondition& condition, int* total,
                          int limit, int offset)
{
    const QString driverName = SqlDialect::driverName();
    const bool postgres = driverName == SqlDialect::postgresDriver;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "EventDAO: Error find events. Cannot open connection"))
        return false;
    QVector<QVariant> parameters;
    QString tail = condition.getFindEventCondition(driverName, parameters);
    // With limit 20 and offset 40 the tail gains " LIMIT ? OFFSET ?", and 20 then 40 follow the
    // condition's values, so the positional binds below match the order of the placeholders.
    if (limit >= 0) {
        tail += QStringLiteral(" LIMIT ?");
        parameters << limit;
    }
    if (offset >= 0) {
        tail += QStringLiteral(" OFFSET ?");
        parameters << offset;
    }
    const DAOUtils::TotalCountParts count =
        DAOUtils::totalCountParts(total != nullptr, postgres, QStringLiteral("TOTAL_COUNT"));
    connection->prepare(
        QStringLiteral("SELECT %1 %2%3 FROM NOTIFICATION_EVENTS").arg(count.foundRows, eventColumns, count.windowCount)
        + tail);
    for (int i = 0; i < parameters.size(); ++i)
        connection->bindValue(i, parameters.at(i));
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "EventDAO: Error find events. Can not execute query"))
        return false;
    LOG_TRACE(LogRanks::storage, -1) << "EventDAO: Searching events time: " << timer.elapsed() << " msec";
    while (connection->next()) {
        const QSqlRecord row = connection->record();
        events.append(readEvent(row));
        // On PostgreSQL each row carries the same window count, so the last row's value is kept;
        // with no rows `total` is not written.
        if (total && postgres)
            *total = row.value(QStringLiteral("total_count")).toInt();
    }
    LOG_TRACE(LogRanks::storage, -1) << "EventDAO: Events were selected. Count: " << events.size();
    // Other dialects read the total after the rows, through a separate query on the same
    // connection.
    if (total && !postgres)
        return DAOUtils::getRowCountForMysql(connection, total);
    return true;
}

// Returns every pending event, newest first, whatever its NEXT_ATTEMPT or claim.
bool EventDAO::getPendingEvents(QVector<QSharedPointer<EventData>>& events)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "EventDAO: Error getting list of pending events. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE STATUS = %2 ORDER BY EVENT_TIME DESC")
                            .arg(eventColumns)
                            .arg(int(PendingEventStatus)));
    if (!DAOUtils::execute(connection, "EventDAO: Error getting list of pending events. Can not execute query"))
        return false;
    while (connection->next())
        events.append(readEvent(connection->record()));
    return true;
}

// Claims up to `limit` pending events whose NEXT_ATTEMPT is unset or passed on the database clock,
// newest first, then reads the claimed rows back in the same order. Nothing claimed returns true
// and leaves `events` as it was.
bool EventDAO::claimDueEvents(QVector<QSharedPointer<EventData>>& events, int limit)
{
    QVector<qint64> ids;
    if (!RowClaims::claim(eventQueue,
                          QStringLiteral("STATUS = %1 AND (NEXT_ATTEMPT IS NULL OR NEXT_ATTEMPT <= %2)")
                              .arg(int(PendingEventStatus))
                              .arg(databaseNow()),
                          SqlBindings{}, QStringLiteral("EVENT_TIME DESC, ID DESC"), limit, ids))
        return false;
    if (ids.isEmpty())
        return true;
    // The rows are read by ID after the claim; a row deleted between the two steps simply does not
    // appear.
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE ID IN (%2) ORDER BY EVENT_TIME DESC, "
                                         "ID DESC")
                              .arg(eventColumns, RowClaims::idList(ids)),
                          SqlBindings{}, "EventDAO: Error reading claimed events. Cannot open connection",
                          "EventDAO: Error reading claimed events. Can not execute query"))
        return false;
    while (connection->next())
        events.append(readEvent(connection->record()));
    return true;
}

// NEXT_ATTEMPT becomes the database time plus `delayMs`, so a delay of 5000 makes the event due
// five seconds later. Clearing CLAIMED_BY and CLAIMED_AT gives it back so that claimDueEvents can
// take it again.
bool EventDAO::setRetry(qint64 id, int attempts, int delayMs)
{
    const QString due = SqlDialect::nowPlusMilliseconds(QStringLiteral("delay_ms"));
    SqlConnection connection;
    return DAOUtils::runOwn(connection,
                            QStringLiteral("UPDATE NOTIFICATION_EVENTS SET ATTEMPTS = :attempts, NEXT_ATTEMPT = %1, "
                                           "CLAIMED_BY = NULL, CLAIMED_AT = NULL WHERE ID = :event_id")
                                .arg(due),
                            SqlBindings{{":attempts", attempts}, {":delay_ms", delayMs}, {":event_id", id}},
                            "EventDAO: Error of storing the next attempt of the event. Cannot open connection",
                            "EventDAO: Error of storing the next attempt of the event. Can not execute query");
}

bool EventDAO::msUntilNextAttempt(qint64& ms)
{
    // The difference is taken by the database, whose clock set the times.
    const QString sql = QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE STATUS = :pending AND NEXT_ATTEMPT "
                                       "IS NOT NULL")
                            .arg(SqlDialect::millisecondsUntil(QStringLiteral("MIN(NEXT_ATTEMPT)")));
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection, sql, SqlBindings{{":pending", int(PendingEventStatus)}},
                          "EventDAO: Error reading the next attempt. Cannot open connection",
                          "EventDAO: Error reading the next attempt. Can not execute query"))
        return false;
    // MIN over no rows is NULL, which leaves -1 meaning no scheduled retry. An attempt already
    // past due comes out negative and is reported as 0.
    ms = -1;
    if (connection->next() && !connection->value(0).isNull())
        ms = qMax<qint64>(0, connection->value(0).toLongLong());
    return true;
}

bool EventDAO::releaseClaim(qint64 id)
{
    return RowClaims::release(eventQueue, id);
}

bool EventDAO::releaseClaims()
{
    return RowClaims::releaseAll(eventQueue);
}

bool EventDAO::refreshClaims()
{
    return RowClaims::refresh(eventQueue);
}

// With no row `event` is reset to null and the call still returns true; a found event takes its ID
// from the argument.
bool EventDAO::getEvent(qint64 id, QSharedPointer<EventData>& event)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "EventDAO: Get one event error. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE ID = :event_id").arg(eventColumns));
    connection->bindValue(QStringLiteral(":event_id"), id);
    if (!DAOUtils::execute(connection, "EventDAO: Get one event error. Can not execute query"))
        return false;
    if (connection->next()) {
        event = readEvent(connection->record());
        event->id = id;
    } else {
        event.reset();
    }
    return true;
}
