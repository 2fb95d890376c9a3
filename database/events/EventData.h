#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

enum EventType : qint8 {
    UnknownEventType = -1,
    TestEventType = 0,
    SaveFileFailedEventType = 1,
    RunningOutFreeSpaceEventType = 2,
    FreeSpaceIsOverEventType = 3,
    UnavailableStorageEventType = 4,
    MwlStatusChangedEventType = 5,
    NewStudyReceivedEventType = 6,
    NewSeriesReceivedEventType = 7,
};

enum EventStatus : qint8 {
    UnknownEventStatus = -1,
    PendingEventStatus = 0,
    SentEventStatus = 1,
    FailedEventStatus = 2,
};

// One notification event for one subscriber: a row of NOTIFICATION_EVENTS.
// Shared as QSharedPointer<EventData>.
class EventData
{
public:
    EventData() = default;
    EventData(EventType type, QJsonObject context, QString subscriber, EventStatus status, qint64 id,
              QDateTime eventTime, QDateTime deliveryTime);

    // The text forms used by the administration API, the log and the event
    // list filter. A value without a text form gives an empty text (a status
    // of -1 gives "unknown").
    static QString typeToString(EventType type);
    static QString statusToString(EventStatus status);
    // Compared without regard to case; any other text gives -1 ("unknown"
    // included).
    static EventType stringToType(const QString& text);
    static EventStatus stringToStatus(const QString& text);

    EventStatus status = PendingEventStatus;
    EventType type = UnknownEventType;
    // Event rows are numerous: the ID is 64-bit. -1 until stored.
    qint64 id = -1;
    // A protocol name, "://" and the target.
    QString subscriber;
    QDateTime eventTime;
    // Null until the event was delivered.
    QDateTime deliveryTime;
    QJsonObject context;
    // Failed delivery attempts so far.
    int attempts = 0;
};
