#pragma once

#include "events/Event.h"

class EventFactory
{
public:
    // The event kind of the record's type over the same record; a base Event
    // for type -1; null for a null record or any other type.
    static QSharedPointer<Event> getEventHeir(const QSharedPointer<EventData>& record);
    // True for the kinds that have an e-mail form (subject and text); the
    // others (work list status, new study, new series) go by AMQP only.
    static bool hasEmailForm(EventType type);
};
