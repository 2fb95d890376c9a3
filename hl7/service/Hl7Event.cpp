/*
 * Maps HL7_EVENT rows to Event records and back. Each operation builds named bindings and hands
 * one SQL statement to runStatement or runPreparedSql on the given connection, logging under
 * eventLogId(). Reads go through fillEvent, which takes each column by name from the current row,
 * so it serves both the plain SELECT * and the joined E.* query. updateTime, changeStatus, remove
 * and claim address the row by id, which comes from saveNew or from a find.
 */
#include "hl7/service/Hl7Event.h"

#include "hl7/service/Hl7Sql.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace hl7::DAO {

namespace {

// Wraps the id as qulonglong, so the QVariant carries the unsigned value rather than converting it
// through a signed type.
QVariant idValue(unsigned long long id)
{
    return QVariant(qulonglong(id));
}

// Appends one Event for each remaining row and never clears `events`, so repeated finds accumulate
// into the same vector.
void appendRows(QVector<Event>& events, QSqlQuery& query)
{
    while (query.next()) {
        Event event;
        fillEvent(event, query);
        events.append(event);
    }
}

// Both finds use this as the label of their statement.
const QString selectAllEvents = QStringLiteral("select all events");

} // namespace

void fillEvent(Event& event, QSqlQuery const& query)
{
    const QSqlRecord row = query.record();
    event.id = row.value(QStringLiteral("ID")).toULongLong();
    // STATUS is written as int(status) and read back through quint8 into OrderStatus.
    event.status = OrderStatus(quint8(row.value(QStringLiteral("STATUS")).toUInt()));
    event.orderId = row.value(QStringLiteral("ORDER_ID")).toULongLong();
    event.eventTime = row.value(QStringLiteral("EVENT_TIME")).toString();
    event.performedStationTitle = row.value(QStringLiteral("PERFORMED_STATION_TITLE")).toString();
    event.isDeferred = row.value(QStringLiteral("IS_DEFERRED")).toBool();
    event.eventSource = row.value(QStringLiteral("EVENT_SOURCE")).toInt();
}

bool Event::saveNew(QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    const SqlBindings bindings{
        {QStringLiteral(":status"), int(status)},
        {QStringLiteral(":order"), idValue(orderId)},
        {QStringLiteral(":event"), eventTime},
        {QStringLiteral(":title"), performedStationTitle},
        {QStringLiteral(":deferred"), isDeferred},
        {QStringLiteral(":src"), int(eventSource)},
    };
    // Binding names must match the placeholders in the text; all six columns except ID are
    // written.
    if (!runStatement(QStringLiteral("INSERT INTO HL7_EVENT ( STATUS, ORDER_ID, EVENT_TIME, PERFORMED_STATION_TITLE, "
                                     "IS_DEFERRED, EVENT_SOURCE) VALUES ( :status, :order, :event, :title, "
                                     ":deferred, :src)"),
                      QStringLiteral("insert event"), bindings, query, connection, eventLogId()))
        return false;
    // An invalid lastInsertId converts to 0, leaving `id` at 0 with a true result.
    id = query.lastInsertId().toULongLong();
    return true;
}

bool Event::updateTime(QSharedPointer<SqlConnection> connection)
{
    // Kept prepared: the store service runs this after every stored instance
    // of a study whose order waits for its deferred completion.
    return runPreparedSql(QStringLiteral("UPDATE HL7_EVENT SET EVENT_TIME = :event WHERE ID = :id"),
                          QStringLiteral("update event time"),
                          {{QStringLiteral(":event"), currentDateTimeISO()}, {QStringLiteral(":id"), idValue(id)}},
                          connection, eventLogId(), serviceLogSource)
           != nullptr;
}

bool Event::changeStatus(QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    const SqlBindings bindings{
        {QStringLiteral(":status"), int(status)},
        {QStringLiteral(":event"), eventTime},
        {QStringLiteral(":deferred"), isDeferred},
        {QStringLiteral(":id"), idValue(id)},
    };
    // Reports only whether the statement ran, so an id with no row still yields true; remove
    // behaves the same way.
    return runStatement(
        QStringLiteral("UPDATE HL7_EVENT SET STATUS = :status, EVENT_TIME = :event, IS_DEFERRED = :deferred WHERE ID = :id"),
        QStringLiteral("change event status"), bindings, query, connection, eventLogId());
}

bool Event::remove(QSharedPointer<SqlConnection> connection) const
{
    QSqlQuery query;
    return runStatement(QStringLiteral("DELETE FROM HL7_EVENT WHERE ID = :id"), QStringLiteral("delete event"),
                        {{QStringLiteral(":id"), idValue(id)}}, query, connection, eventLogId());
}

bool Event::claim(bool& held, QSharedPointer<SqlConnection> connection) const
{
    // Reset first, so that a failed statement also leaves `held` false.
    held = false;
    QSqlQuery query;
    if (!runStatement(QStringLiteral("SELECT ID FROM HL7_EVENT WHERE ID = :id FOR UPDATE SKIP LOCKED"),
                      QStringLiteral("claim event"), {{QStringLiteral(":id"), idValue(id)}}, query, connection,
                      eventLogId()))
        return false;
    // SKIP LOCKED returns no row both when another transaction holds the lock and when the row is
    // gone, so next() is false in either case.
    held = query.next();
    return true;
}

bool Event::find(QVector<Event>& events, QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    // No bindings are needed; ORDER BY ID gives the order in which events were raised.
    if (!runStatement(QStringLiteral("SELECT * FROM HL7_EVENT ORDER BY ID"), selectAllEvents, {}, query, connection, eventLogId()))
        return false;
    appendRows(events, query);
    return true;
}

bool Event::find(QVector<Event>& events, QString const& studyUid, QSharedPointer<SqlConnection> connection)
{
    // Kept prepared: the store service asks this after every stored instance.
    QSqlQuery* query = runPreparedSql(
        QStringLiteral("SELECT E.* FROM HL7_EVENT AS E INNER JOIN ( SELECT HL7.ID AS ID FROM "
                       "DICOM_REQUESTED_PROC AS PROC INNER JOIN HL7_ORDER AS HL7 ON HL7.ID_MWL = PROC.ID "
                       "WHERE PROC.STUDY_UID = :study) AS HL ON HL.ID = E.ORDER_ID"),
        selectAllEvents, {{QStringLiteral(":study"), studyUid}}, connection, eventLogId(), serviceLogSource);
    // A null query means the statement failed, and `events` is then left untouched.
    if (!query)
        return false;
    appendRows(events, *query);
    return true;
}

} // namespace hl7::DAO
