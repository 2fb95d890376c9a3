#pragma once

#include "events/StorageEvent.h"

// A storage device is running out of space.
class RunningOutFreeSpaceEvent : public StorageEvent
{
public:
    RunningOutFreeSpaceEvent(int storageId, int freeSpace, const QString& storagePath);
    explicit RunningOutFreeSpaceEvent(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
