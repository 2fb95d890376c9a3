#pragma once

#include "database/events/EventData.h"
#include "email/Message.h"
#include "events/HttpContext.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QPair>
#include <QSharedPointer>
#include <QString>

// A notification event over its shared record. Copies share the record, so a
// change of subscriber or type made through one copy shows in all of them;
// change a record only while one holder owns it.
class Event
{
public:
    Event(EventType type = UnknownEventType, QJsonObject context = QJsonObject(), QString subscriber = QString(),
          EventStatus status = PendingEventStatus, qint64 id = -1,
          QDateTime eventTime = QDateTime::currentDateTime(), QDateTime deliveryTime = QDateTime());
    explicit Event(QSharedPointer<EventData> record);
    virtual ~Event() = default;

    // The forms each channel needs; kinds override the ones they have.
    virtual Email::Message getEmailContext() const;
    virtual HttpContext getHttpContext() const;
    // Routing key first, message body second.
    virtual QPair<QString, QString> getAmqpContext() const;

    qint64 getId() const;
    EventType getType() const;
    QString getSubscriber() const;
    QSharedPointer<EventData> record() const { return m_data; }

protected:
    // A record read back from the queue is always of the kind that reads it,
    // whatever type it says.
    Event(QSharedPointer<EventData> record, EventType type);

    const QJsonObject& protectContext() const;
    EventType& protectType();

    // Helpers of the forms: missing keys read as 0 or as empty text.
    int contextInt(const QString& key) const;
    QString contextString(const QString& key) const;
    // The message with a subject and one "text/plain" part in utf-8.
    static Email::Message textMessage(const QString& subject, const QString& body);
    // The server's own AE title, read afresh for every form.
    static QString serverName();
    // Values from outside are escaped before they go into an XML body.
    static QString xmlText(const QString& value);

private:
    QSharedPointer<EventData> m_data;
};

Q_DECLARE_METATYPE(Event)
