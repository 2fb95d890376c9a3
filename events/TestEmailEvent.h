#pragma once

#include "events/Event.h"

// Test e-mail asked for by an administrator; it goes to the e-mail sender directly.
class TestEmailEvent : public Event
{
public:
    TestEmailEvent();
    explicit TestEmailEvent(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
