#pragma once

#include "events/StorageEvent.h"

// A storage device has run out of space.
class FreeSpaceIsOverEvent : public StorageEvent
{
public:
    FreeSpaceIsOverEvent(int storageId, const QString& storagePath);
    explicit FreeSpaceIsOverEvent(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
