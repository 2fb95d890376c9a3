/*
 * Holds the EventData constructor and the conversions between the event type and status enums and
 * their text forms. Both directions of each conversion search the same table of pairs, so a text
 * and its value live in one entry, and a new enum value needs only one new entry to convert both
 * ways.
 */
#include "database/events/EventData.h"

#include <utility>

namespace {
// Searched linearly in both directions. Each type has exactly one entry, so the first match is the
// only one.
const std::pair<EventType, QString> typeTexts[] = {
    {TestEventType, QStringLiteral("test")},
    {SaveFileFailedEventType, QStringLiteral("save-file-failed")},
    {RunningOutFreeSpaceEventType, QStringLiteral("running-out-free-space")},
    {FreeSpaceIsOverEventType, QStringLiteral("free-space-is-over")},
    {UnavailableStorageEventType, QStringLiteral("unavailiable-storage")},
    {MwlStatusChangedEventType, QStringLiteral("mwl-status-changed")},
    {NewStudyReceivedEventType, QStringLiteral("new-study-received")},
    {NewSeriesReceivedEventType, QStringLiteral("new-series-received")},
};

const std::pair<EventStatus, QString> statusTexts[] = {
    {PendingEventStatus, QStringLiteral("pending")},
    {SentEventStatus, QStringLiteral("sent")},
    {FailedEventStatus, QStringLiteral("failed")},
};
} // namespace

// The parameters come by value and are moved into the members; attempts keeps its default of 0.
EventData::EventData(EventType type, QJsonObject context, QString subscriber, EventStatus status, qint64 id,
                     QDateTime eventTime, QDateTime deliveryTime)
    : status(status), type(type), id(id), subscriber(std::move(subscriber)), eventTime(std::move(eventTime)),
      deliveryTime(std::move(deliveryTime)), context(std::move(context))
{
}

QString EventData::typeToString(EventType type)
{
    for (const auto& entry : typeTexts) {
        if (entry.first == type)
            return entry.second;
    }
    return {};
}

QString EventData::statusToString(EventStatus status)
{
    // Checked before the table, which has no entry for -1. stringToStatus does not map "unknown"
    // back to -1's text, so this text converts one way only.
    if (status == UnknownEventStatus)
        return QStringLiteral("unknown");
    for (const auto& entry : statusTexts) {
        if (entry.first == status)
            return entry.second;
    }
    return {};
}

EventType EventData::stringToType(const QString& text)
{
    for (const auto& entry : typeTexts) {
        if (entry.second.compare(text, Qt::CaseInsensitive) == 0)
            return entry.first;
    }
    // The stored name keeps its old misspelling, which subscribers already
    // read; the usual spelling is understood as well.
    if (text.compare(QLatin1String("unavailable-storage"), Qt::CaseInsensitive) == 0)
        return UnavailableStorageEventType;
    return UnknownEventType;
}

EventStatus EventData::stringToStatus(const QString& text)
{
    for (const auto& entry : statusTexts) {
        if (entry.second.compare(text, Qt::CaseInsensitive) == 0)
            return entry.first;
    }
    return UnknownEventStatus;
}
