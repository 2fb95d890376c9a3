/*
 * Serves listing, adding and removing of notification subscriptions, each a pair of event type and
 * subscriber address held by the SubscriptionManager singleton. Every handler checks its input
 * before it touches the manager. Event types go through EventData's string conversion. Addresses
 * must start with one of the protocols that INotifySenderFactory registers. Listing copies all
 * pairs, filters them and cuts out the requested page; adding and removing also report whether the
 * server needs a restart.
 */
#include "admin/SubscriptionsRequestProcessor.h"

#include "database/events/EventData.h"
#include "events/EventFactory.h"
#include "events/INotifySenderFactory.h"
#include "events/SubscriptionManager.h"
#include "settings/ServerState.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

const QString& queryEventType()
{
    static const QString name = QStringLiteral("event-type");
    return name;
}

const QString& querySubscriber()
{
    static const QString name = QStringLiteral("subscriber");
    return name;
}

const QString IncorrectSubscriber = QStringLiteral("Incorrect 'subscriber' parameter specified.");
const QString IncorrectEventType = QStringLiteral("Incorrect 'event-type' parameter specified.");

// A subscriber is one of the registered protocols, "://" and a destination.
bool isValidSubscriber(const QString& address)
{
    QStringList protocols;
    for (const QString& protocol : INotifySenderFactory::getProtocolNames())
        protocols.append(QRegularExpression::escape(protocol));
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:%1):\\/\\/.+").arg(protocols.join(QLatin1Char('|')))));
    // With no registered protocol the pattern would become (?:)://.+ and accept "://x", so an
    // empty protocol list refuses every address.
    return !protocols.isEmpty() && pattern.match(address).hasMatch();
}

QJsonObject subscriptionJson(EventType type, const QString& address)
{
    return QJsonObject{{queryEventType(), EventData::typeToString(type)}, {querySubscriber(), address}};
}

} // namespace

Http::ResponseData SubscriptionsRequestProcessor::getSubscriptionsList(const Http::Request& request,
                                                                       const AdminParams&)
{
    AdminRequest::ItemWindow window;
    Http::ResponseData refused;
    if (!AdminRequest::itemWindow(request, window, refused))
        return refused;

    const QString typeText = AdminRequest::queryItem(request, queryEventType());
    const QString subscriber = AdminRequest::queryItem(request, querySubscriber());
    QVector<QPair<EventType, QString>> list;
    // The pairs are copied out of the manager's map, so filtering and paging work on a snapshot
    // rather than on the manager's own data.
    const QMultiMap<EventType, QString> all = SubscriptionManager::getInstance()->getSubscriptions();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        list.append({it.key(), it.value()});
    // Both filters are exact matches that narrow the same list, so giving both keeps at most that
    // one pair.
    if (!typeText.isEmpty()) {
        const EventType type = EventData::stringToType(typeText);
        if (type == UnknownEventType)
            return Http::badRequest(QStringLiteral("Incorrect 'type' parameter specified."));
        list.erase(std::remove_if(list.begin(), list.end(), [type](const auto& item) { return item.first != type; }),
                   list.end());
    }
    if (!subscriber.isEmpty()) {
        if (!isValidSubscriber(subscriber))
            return Http::badRequest(IncorrectSubscriber);
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&subscriber](const auto& item) { return item.second != subscriber; }),
                   list.end());
    }

    const int total = list.size();
    QJsonArray page;
    // The sum is taken in 64 bits so that a huge count cannot overflow. With offset 10, count 5
    // and 12 matches, the page holds entries 10 and 11. An offset past the end gives an empty
    // page, but the total is still reported as 12.
    const qint64 end = qMin<qint64>(qint64(window.offset) + window.count, total);
    for (qint64 i = window.offset; i < end; ++i)
        page.append(subscriptionJson(list.at(static_cast<int>(i)).first, list.at(static_cast<int>(i)).second));
    return AdminRequest::pagedList(page, window, total);
}

Http::ResponseData SubscriptionsRequestProcessor::addSubscription(const Http::Request& request, const AdminParams&)
{
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(request, {queryEventType(), querySubscriber()}, &parsed);
    if (parsed.code != Http::Ok || body.isEmpty())
        return Http::badRequest();
    const EventType type = EventData::stringToType(body.value(queryEventType()).toString());
    if (type == UnknownEventType)
        return Http::badRequest(IncorrectEventType);
    const QString address = body.value(querySubscriber()).toString();
    if (!isValidSubscriber(address))
        return Http::badRequest(IncorrectSubscriber);
    if (address.startsWith(QLatin1String("email://")) && !EventFactory::hasEmailForm(type))
        return Http::badRequest(QStringLiteral("Events of type '%1' have no e-mail form; subscribe an AMQP address.")
                                    .arg(EventData::typeToString(type)));

    SubscriptionManager* manager = SubscriptionManager::getInstance();
    // A pair that already exists is not added again, and the answer is still 201 with that pair,
    // so a repeated request gets the same answer.
    if (!manager->getSubscriptions().contains(type, address)) {
        // Success is confirmed by reading the map again, so a manager that reports success without
        // storing the pair still yields 500.
        if (!manager->addSubscription(type, address) || !manager->getSubscriptions().contains(type, address))
            return Http::internalServerError();
    }
    QJsonObject json = subscriptionJson(type, address);
    json.insert(NEED_RESTART, ServerState::getInstance()->needRestart());
    return AdminRequest::jsonWithCode(json, Http::Created);
}

Http::ResponseData SubscriptionsRequestProcessor::removeSubscriptions(const Http::Request& request, const AdminParams&)
{
    const QString typeText = AdminRequest::queryItem(request, queryEventType());
    const QString address = AdminRequest::queryItem(request, querySubscriber());
    // When no type was given, UnknownEventType stays as the type and is passed on with the address
    // to deleteSubscriptions.
    EventType type = UnknownEventType;
    if (!typeText.isEmpty()) {
        type = EventData::stringToType(typeText);
        if (type == UnknownEventType)
            return Http::badRequest(IncorrectEventType);
    }
    if (typeText.isEmpty() && address.isEmpty())
        return Http::badRequest(QStringLiteral("Specify at least one of the two options."));
    if (!address.isEmpty() && !isValidSubscriber(address))
        return Http::badRequest(IncorrectSubscriber);
    // Only a negative count is a failure; removing nothing still answers 200 with the restart
    // flag.
    if (SubscriptionManager::getInstance()->deleteSubscriptions(type, address) < 0)
        return Http::internalServerError();
    return Http::json(QJsonObject{{NEED_RESTART, ServerState::getInstance()->needRestart()}});
}
