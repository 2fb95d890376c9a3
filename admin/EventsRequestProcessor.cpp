/*
 * Serves the event routes: a paged, filtered list of events; the names of every type and status;
 * removal and reset of one event, or of all failed or outdated events; and reading and updating
 * the event settings. Query items become a FindCondition that DAOFacade searches with. The
 * single-event routes share findEvent, which turns the path's "event-id" into a loaded event or
 * into a 400, 500 or 404 answer. Events and settings are answered as JSON objects.
 */
#include "admin/EventsRequestProcessor.h"

#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "events/INotifySenderFactory.h"
#include "settings/EventsSettings.h"
#include "settings/SettingsKeys.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace JSON_EVENTS_SETTINGS_Const {
const QString AttemptsProcessEvent = QStringLiteral("attemptsProcessEvent");
const QString CheckInterval = QStringLiteral("checkInterval");
const QString EventLifetime = QStringLiteral("eventLifetime");
} // namespace JSON_EVENTS_SETTINGS_Const

namespace {

// Both event timestamps are written with millisecond precision in this format.
const QString DateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

QJsonObject eventDataSerializer(const EventData& event)
{
    return QJsonObject{
        {QStringLiteral("id"), event.id},
        {QStringLiteral("event-type"), EventData::typeToString(event.type)},
        {QStringLiteral("subscriber"), event.subscriber},
        {QStringLiteral("context"), QString::fromUtf8(QJsonDocument(event.context).toJson(QJsonDocument::Compact))},
        {QStringLiteral("status"), EventData::statusToString(event.status)},
        {QStringLiteral("datetime"), event.eventTime.toString(DateFormat)},
        {QStringLiteral("notification-datetime"),
         event.deliveryTime.isValid() ? QJsonValue(event.deliveryTime.toString(DateFormat)) : QJsonValue()}};
}

QJsonObject buildEventsSettingsJson()
{
    EventsSettings* settings = EventsSettings::instance();
    using namespace JSON_EVENTS_SETTINGS_Const;
    return QJsonObject{{AttemptsProcessEvent, settings->getProcessEventAttemptCount()},
                       {CheckInterval, settings->getEventCheckIntervalSeconds()},
                       {EventLifetime, settings->getEventLifetime()},
                       {CAN_CHANGE, settings->canChange()},
                       {NEED_RESTART, settings->isNeedRestart()}};
}

// The event of the path: false with the answer when the id is no number, the
// lookup fails or there is no such event.
bool findEvent(const AdminParams& params, QSharedPointer<EventData>& event, Http::ResponseData& answer)
{
    bool ok = false;
    // Only plain base-10 numbers are accepted: "0x1F" or "12a" fail and answer 400.
    const qint64 id = params.value(QStringLiteral("event-id")).toLongLong(&ok, 10);
    if (!ok) {
        answer = Http::badRequest();
        return false;
    }
    // A false return means the lookup failed. A true return with a null event means there is no
    // such id.
    if (!DAOFacade::getEvent(id, event)) {
        answer = Http::internalServerError();
        return false;
    }
    if (!event) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

} // namespace

Http::ResponseData EventsRequestProcessor::getEvents(const Http::Request& request, const AdminParams&)
{
    AdminRequest::ItemWindow window;
    Http::ResponseData refused;
    // When itemWindow returns false, its answer in refused is returned as is.
    if (!AdminRequest::itemWindow(request, window, refused))
        return refused;

    const auto item = [&request](const char* name) { return AdminRequest::queryItem(request, QString::fromLatin1(name)); };
    FindCondition condition;
    // Ascending sort wins when both are given. "sort-by-desc" is read only when "sort-by-asc" is
    // absent or empty, and it also flips the order.
    QString sortBy = item("sort-by-asc");
    if (sortBy.isEmpty()) {
        sortBy = item("sort-by-desc");
        condition.setDesk(true);
    }
    if (!condition.setKey(FindCondition::SortBy, sortBy))
        return Http::badRequest(QStringLiteral("Incorrect sort parameter specified."));
    if (!condition.setKey(FindCondition::Type, item("event-type")))
        return Http::badRequest(QStringLiteral("Incorrect type parameter specified."));
    if (!condition.setKey(FindCondition::Status, item("status")))
        return Http::badRequest(QStringLiteral("Incorrect status parameter specified."));
    if (!condition.setKey(FindCondition::Date, item("event-date"))
        || !condition.setKey(FindCondition::DateAfter, item("event-date-after"))
        || !condition.setKey(FindCondition::DateBefore, item("event-date-before")))
        return Http::badRequest(QStringLiteral("Incorrect date parameter specified."));
    condition.setProtocolList(INotifySenderFactory::getProtocolNames());
    if (!condition.setKey(FindCondition::Subscriber, item("subscriber")))
        return Http::badRequest(QStringLiteral("Incorrect subscriber parameter specified."));

    QVector<QSharedPointer<EventData>> events;
    int total = 0;
    if (!DAOFacade::findEvents(events, condition, &total, window.count, window.offset))
        return Http::internalServerError();
    // A page past the end has no row to carry the total.
    if (events.isEmpty() && window.offset > 0) {
        // One row from offset 0 is fetched only to fill total and is then discarded, so an empty
        // page past the end still reports the real count.
        QVector<QSharedPointer<EventData>> first;
        if (!DAOFacade::findEvents(first, condition, &total, 1, 0))
            return Http::internalServerError();
    }
    QJsonArray list;
    for (const QSharedPointer<EventData>& event : events)
        list.append(eventDataSerializer(*event));
    return AdminRequest::pagedList(list, window, total);
}

Http::ResponseData EventsRequestProcessor::getEventTypes(const Http::Request&, const AdminParams&)
{
    QJsonArray types;
    // Every value from TestEventType to NewSeriesReceivedEventType is listed, which relies on
    // these enum values being consecutive; the status loop below relies on the same for its range.
    for (int type = TestEventType; type <= NewSeriesReceivedEventType; ++type)
        types.append(EventData::typeToString(static_cast<EventType>(type)));
    return Http::json(types);
}

Http::ResponseData EventsRequestProcessor::getEventStatuses(const Http::Request&, const AdminParams&)
{
    QJsonArray statuses;
    for (int status = PendingEventStatus; status <= FailedEventStatus; ++status)
        statuses.append(EventData::statusToString(static_cast<EventStatus>(status)));
    return Http::json(statuses);
}

Http::ResponseData EventsRequestProcessor::removeEvent(const Http::Request&, const AdminParams& params)
{
    QSharedPointer<EventData> event;
    Http::ResponseData answer;
    if (!findEvent(params, event, answer))
        return answer;
    // The event is loaded before deleting, so a missing id answers 404 rather than reaching the
    // delete.
    return DAOFacade::removeEvent(event->id) ? Http::noContent() : Http::internalServerError();
}

Http::ResponseData EventsRequestProcessor::resetEvent(const Http::Request&, const AdminParams& params)
{
    QSharedPointer<EventData> event;
    Http::ResponseData answer;
    if (!findEvent(params, event, answer))
        return answer;
    if (!DAOFacade::resetEventStatus(event->id))
        return Http::internalServerError();
    // The loaded copy is changed to match the reset row, so the answer shows the pending status
    // without reading the event again.
    event->status = PendingEventStatus;
    return Http::json(eventDataSerializer(*event));
}

Http::ResponseData EventsRequestProcessor::resetFailed(const Http::Request&, const AdminParams&)
{
    return DAOFacade::resetFailedEvents() ? Http::noContent() : Http::internalServerError();
}

Http::ResponseData EventsRequestProcessor::removeOutdated(const Http::Request&, const AdminParams&)
{
    return DAOFacade::removeOutdatedEvents() ? Http::noContent() : Http::internalServerError();
}

Http::ResponseData EventsRequestProcessor::getEventsSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(buildEventsSettingsJson());
}

Http::ResponseData EventsRequestProcessor::updateEventsSettings(const Http::Request& request, const AdminParams&)
{
    using namespace JSON_EVENTS_SETTINGS_Const;
    // With no answer to fill, a parse failure only shows as an empty object, which answers 400
    // like an empty body.
    const QJsonObject body = Http::getRequestJson(request, {AttemptsProcessEvent, CheckInterval, EventLifetime}, nullptr);
    if (body.isEmpty())
        return Http::badRequest();
    const QStringList names{AttemptsProcessEvent, CheckInterval, EventLifetime};
    const QStringList keys{SettingsKeys::Events::AttemptsProcess, SettingsKeys::Events::CheckInterval,
                           SettingsKeys::Events::Lifetime};
    QVariantHash values;
    for (int i = 0; i < names.size(); ++i) {
        const QJsonValue value = body.value(names.at(i));
        bool ok = false;
        int number = 0;
        // Each value may be a number, rounded so 2.6 becomes 3, a numeric string, or a boolean
        // where true is 1; zero, negatives and any other type stop the update.
        if (value.isDouble()) {
            number = qRound(value.toDouble());
            ok = true;
        } else if (value.isString()) {
            number = value.toString().toInt(&ok);
        } else if (value.isBool()) {
            number = value.toBool() ? 1 : 0;
            ok = true;
        }
        if (!ok || number <= 0)
            return Http::internalServerError();
        // Values are keyed by the settings keys rather than the JSON names, in the same order as
        // names.
        values.insert(keys.at(i), number);
    }
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    if (!connection->isOpen() || !connection->startTransaction())
        return Http::internalServerError();
    // All three settings are written in one transaction; on failure the rollback keeps the old
    // values.
    if (!EventsSettings::instance()->updateListOfSettings(values, connection, true) || !connection->commitTransaction()) {
        connection->rollbackTransaction();
        return Http::internalServerError();
    }
    // The answer is built from the settings object after the update.
    return Http::json(buildEventsSettingsJson());
}
