#pragma once

#include <QString>

class Event;

// Delivers an event over one channel to the destination part of a subscriber
// address (what follows "://"). Callable from any thread.
class INotifySender
{
public:
    virtual bool sendNotify(const Event& event, const QString& destination) = 0;

protected:
    ~INotifySender() = default;
};
