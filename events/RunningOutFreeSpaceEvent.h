#pragma once

#include "events/Event.h"

// A storage device is running out of space.
class RunningOutFreeSpaceEvent : public Event
{
public:
    RunningOutFreeSpaceEvent(int storageId, int freeSpace, const QString& storagePath);
    explicit RunningOutFreeSpaceEvent(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
