/*
 * Maps a stored record's type to the event kind that reads it, and says which types have an e-mail
 * form; EventManager's delivery checks both before sending.
 */
#include "events/EventFactory.h"

#include "events/FreeSpaceIsOverEvent.h"
#include "events/MwlStatusChangedEvent.h"
#include "events/NewSeriesReceivedEvent.h"
#include "events/NewStudyReceivedEvent.h"
#include "events/RunningOutFreeSpaceEvent.h"
#include "events/SaveFileFailedError.h"
#include "events/TestEmailEvent.h"
#include "events/UnavailableStorageEvent.h"

QSharedPointer<Event> EventFactory::getEventHeir(const QSharedPointer<EventData>& record)
{
    if (!record)
        return nullptr;
    switch (record->type) {
    // The base Event has only empty forms; delivery marks an UnknownEventType row failed.
    case UnknownEventType: return QSharedPointer<Event>::create(record);
    case TestEventType: return QSharedPointer<TestEmailEvent>::create(record);
    case SaveFileFailedEventType: return QSharedPointer<SaveFileFailedError>::create(record);
    case RunningOutFreeSpaceEventType: return QSharedPointer<RunningOutFreeSpaceEvent>::create(record);
    case FreeSpaceIsOverEventType: return QSharedPointer<FreeSpaceIsOverEvent>::create(record);
    case UnavailableStorageEventType: return QSharedPointer<UnavailableStorageEvent>::create(record);
    case MwlStatusChangedEventType: return QSharedPointer<MwlStatusChangedEvent>::create(record);
    case NewStudyReceivedEventType: return QSharedPointer<NewStudyReceivedEvent>::create(record);
    case NewSeriesReceivedEventType: return QSharedPointer<NewSeriesReceivedEvent>::create(record);
    }
    // A type outside the switch gives null, which delivery also marks failed.
    return nullptr;
}

bool EventFactory::hasEmailForm(EventType type)
{
    // Keep this list in step with the kinds that override getEmailContext: a type listed here
    // without an override yields an empty subject, which EmailSender rejects.
    switch (type) {
    case TestEventType:
    case SaveFileFailedEventType:
    case RunningOutFreeSpaceEventType:
    case FreeSpaceIsOverEventType:
    case UnavailableStorageEventType:
        return true;
    default:
        return false;
    }
}
