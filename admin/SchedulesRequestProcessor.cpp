/*
 * Serves the listing, reading, creation, change and removal of schedule items as JSON. Each
 * handler reads the path's schedule-id or the body, converts between JSON and ScheduleItem with
 * the two serializers, and calls the database layer. findItem shares the lookup, so a database
 * failure answers 500 and a missing row 404 in every handler that uses it. Each successful insert,
 * update or removal calls ServerState's update before the answer is built.
 */
#include "admin/SchedulesRequestProcessor.h"

#include "database/DAOFacade.h"
#include "database/admin/ScheduleItem.h"
#include "database/admin/ScheduleItemDAO.h"
#include "settings/ServerState.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString scheduleFieldId = QStringLiteral("id");
const QString scheduleFieldTaskType = QStringLiteral("taskType");
const QString scheduleFieldDayOfWeek = QStringLiteral("dayOfWeek");
const QString scheduleFieldStartTime = QStringLiteral("startTime");
const QString scheduleFieldEndTime = QStringLiteral("endTime");
// Only updateScheduleItem passes this list to getRequestJson; insertScheduleItem passes an empty
// one.
const QList<QString> scheduleMandatoryField{scheduleFieldTaskType, scheduleFieldDayOfWeek, scheduleFieldStartTime,
                                            scheduleFieldEndTime};
// Name of the path parameter that carries the item's id.
const QString SCHEDULE_ID = QStringLiteral("schedule-id");

QJsonObject serializeScheduleItem(const ScheduleItem* item)
{
    // Enum fields go out as plain ints and times as Qt::TextDate, which gives "HH:mm:ss", for
    // example "14:30:00".
    return QJsonObject{{scheduleFieldId, item->id},
                       {scheduleFieldTaskType, static_cast<int>(item->taskType)},
                       {scheduleFieldDayOfWeek, static_cast<int>(item->dayOfWeek)},
                       {scheduleFieldStartTime, item->startTime.toString(Qt::TextDate)},
                       {scheduleFieldEndTime, item->endTime.toString(Qt::TextDate)}};
}

ScheduleItem deserializeScheduleItem(const QJsonObject& json)
{
    ScheduleItem item;
    // A missing or non-number member reads as 0, so a body without an id gives id 0.
    item.id = json.value(scheduleFieldId).toInt(0);
    // The int is narrowed through qint8 before the enum cast, so only -128..127 keep their value;
    // 300, for example, becomes 44.
    item.taskType = static_cast<ScheduleItem::TaskType>(static_cast<qint8>(json.value(scheduleFieldTaskType).toInt(0)));
    item.dayOfWeek = static_cast<qint16>(json.value(scheduleFieldDayOfWeek).toInt(0));
    // Text not in Qt::TextDate form gives a null QTime, which endsBeforeStart then compares.
    item.startTime = QTime::fromString(json.value(scheduleFieldStartTime).toString(), Qt::TextDate);
    item.endTime = QTime::fromString(json.value(scheduleFieldEndTime).toString(), Qt::TextDate);
    return item;
}

// A null time counts as earlier than every valid one.
bool endsBeforeStart(const ScheduleItem& item)
{
    // Equal times pass. Start 10:00:00 with end 09:00:00 is rejected; a valid start with a missing
    // end is rejected too, while both missing passes.
    return item.endTime < item.startTime;
}

// The item of an id: false with the answer on a failure or no such row.
bool findItem(int id, QSharedPointer<ScheduleItem>& item, Http::ResponseData& answer)
{
    // A false return means the query failed; true with a null pointer means there is no row with
    // that id.
    if (!DAOFacade::getScheduleItem(id, item)) {
        answer = Http::internalServerError();
        return false;
    }
    if (!item) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

} // namespace

Http::ResponseData SchedulesRequestProcessor::getScheduleItemList(const Http::Request&, const AdminParams&)
{
    QVector<QSharedPointer<ScheduleItem>> items;
    if (!ScheduleItemDAO::getScheduleItems(items))
        return Http::internalServerError();
    QJsonArray list;
    for (const QSharedPointer<ScheduleItem>& item : items)
        list.append(serializeScheduleItem(item.data()));
    // The answer is built from every row the DAO returned, in its order.
    return AdminRequest::jsonList(list);
}

Http::ResponseData SchedulesRequestProcessor::getScheduleItemInfo(const Http::Request&, const AdminParams& params)
{
    QSharedPointer<ScheduleItem> item;
    Http::ResponseData answer;
    // A non-numeric id reads as 0 here and is looked up as such, whereas updateScheduleItem
    // answers 400 for it.
    if (!findItem(params.value(SCHEDULE_ID).toInt(), item, answer))
        return answer;
    return Http::json(serializeScheduleItem(item.data()));
}

Http::ResponseData SchedulesRequestProcessor::insertScheduleItem(const Http::Request& request, const AdminParams&)
{
    // The content type is checked before the body is read, so a wrong type answers 415 even for a
    // malformed body.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(request, {}, &parsed);
    // A parse failure and an empty object both answer 400.
    if (parsed.code != Http::Ok || body.isEmpty())
        return Http::badRequest();
    ScheduleItem item = deserializeScheduleItem(body);
    if (endsBeforeStart(item))
        return Http::badRequest();
    int newId = 0;
    if (!DAOFacade::insertScheduleItem(item, newId))
        return Http::internalServerError();
    ServerState::getInstance()->update();
    // The response carries the id the database returned, replacing any id sent in the body.
    item.id = newId;
    return AdminRequest::jsonWithCode(serializeScheduleItem(&item), Http::Created);
}

Http::ResponseData SchedulesRequestProcessor::updateScheduleItem(const Http::Request& request, const AdminParams& params)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    bool ok = false;
    // Base 10 only, so "12a" or "0x1" fails the conversion and answers 400, as do zero and
    // negative ids.
    const int id = params.value(SCHEDULE_ID).toInt(&ok, 10);
    if (!ok || id <= 0)
        return Http::badRequest();
    QSharedPointer<ScheduleItem> existing;
    Http::ResponseData answer;
    // Existence is checked before the body, so an unknown id answers 404 even when the body is
    // invalid.
    if (!findItem(id, existing, answer))
        return answer;
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(request, scheduleMandatoryField, &parsed);
    if (parsed.code != Http::Ok || body.isEmpty())
        return Http::badRequest();
    ScheduleItem item = deserializeScheduleItem(body);
    // The path's id wins over any id in the body.
    item.id = id;
    if (endsBeforeStart(item))
        return Http::badRequest();
    if (!DAOFacade::updateScheduleItem(item))
        return Http::internalServerError();
    ServerState::getInstance()->update();
    return Http::json(serializeScheduleItem(&item));
}

Http::ResponseData SchedulesRequestProcessor::removeScheduleItem(const Http::Request&, const AdminParams& params)
{
    QSharedPointer<ScheduleItem> item;
    Http::ResponseData answer;
    if (!findItem(params.value(SCHEDULE_ID).toInt(), item, answer))
        return answer;
    // The removal is given the item just loaded, not only the path's id.
    if (!DAOFacade::removeScheduleItem(*item))
        return Http::internalServerError();
    ServerState::getInstance()->update();
    return Http::noContent();
}
