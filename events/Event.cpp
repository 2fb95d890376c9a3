/*
 * The base event over a shared EventData record. Its getters tolerate a null record, its channel
 * forms are empty until a kind overrides them, and its helpers build a plain-text mail and
 * sanitize values.
 */
#include "events/Event.h"

#include "email/MessageTextData.h"
#include "settings/ServicesSettings.h"

Event::Event(EventType type, QJsonObject context, QString subscriber, EventStatus status, qint64 id,
             QDateTime eventTime, QDateTime deliveryTime)
    : m_data(QSharedPointer<EventData>::create(type, std::move(context), std::move(subscriber), status, id,
                                               std::move(eventTime), std::move(deliveryTime)))
{
}

Event::Event(QSharedPointer<EventData> record) : m_data(std::move(record)) {}

Event::Event(QSharedPointer<EventData> record, EventType type) : m_data(std::move(record))
{
    // Writes into the shared record, so every copy holding it sees the new type; the record must
    // not be null.
    protectType() = type;
}

Email::Message Event::getEmailContext() const
{
    // The empty message has an empty subject, which EmailSender reports as having no e-mail form.
    return Email::Message();
}

HttpContext Event::getHttpContext() const
{
    return HttpContext();
}

QPair<QString, QString> Event::getAmqpContext() const
{
    return {QString(), QString()};
}

qint64 Event::getId() const
{
    // A null record reads as id -1, UnknownEventType and an empty subscriber.
    return m_data ? m_data->id : -1;
}

EventType Event::getType() const
{
    return m_data ? m_data->type : UnknownEventType;
}

QString Event::getSubscriber() const
{
    return m_data ? m_data->subscriber : QString();
}

const QJsonObject& Event::protectContext() const
{
    // Unlike the getters, this has no null check, so a record is required.
    return m_data->context;
}

EventType& Event::protectType()
{
    return m_data->type;
}

int Event::contextInt(const QString& key) const
{
    return protectContext().value(key).toInt();
}

QString Event::contextString(const QString& key) const
{
    return protectContext().value(key).toString();
}

Email::Message Event::textMessage(const QString& subject, const QString& body)
{
    Email::Message message;
    message.setSubject(subject);
    // false selects "text/plain".
    message.addPart(QSharedPointer<Email::MessageTextData>::create(body, false));
    return message;
}

QString Event::serverName()
{
    return ServicesSettings::instance()->serverAeTitle();
}

QString Event::xmlText(const QString& value)
{
    // Escaping comes first, then control characters become spaces, so "a<b" plus a newline gives
    // "a&lt;b ".
    QString out = value.toHtmlEscaped();
    // Control characters have no place in the one-line body.
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    return out;
}
