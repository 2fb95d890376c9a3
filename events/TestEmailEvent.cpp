/*
 * A test event with an empty context, whose e-mail names only the server: "Test email from X."
 */
#include "events/TestEmailEvent.h"

TestEmailEvent::TestEmailEvent()
    : Event(TestEventType, QJsonObject())
{
}

TestEmailEvent::TestEmailEvent(QSharedPointer<EventData> record)
    : Event(std::move(record), TestEventType)
{
}

Email::Message TestEmailEvent::getEmailContext() const
{
    return textMessage(QStringLiteral("Server test"), QStringLiteral("Test email from %1.").arg(serverName()));
}
