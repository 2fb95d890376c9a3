/*
 * Singleton that forwards each raised event to SubscriptionManager::onEvent.
 */
#include "events/EventSource.h"

#include "events/SubscriptionManager.h"

EventSource* EventSource::getInstance()
{
    static EventSource instance;
    return &instance;
}

EventSource::EventSource()
{
    // Registration lets Event be queued when the receiver lives on another thread.
    qRegisterMetaType<Event>("Event");
    connect(this, &EventSource::sendEvent, SubscriptionManager::getInstance(), &SubscriptionManager::onEvent);
}
