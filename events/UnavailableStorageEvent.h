#pragma once

#include "events/StorageEvent.h"

// An enabled storage device cannot be reached.
class UnavailableStorageEvent : public StorageEvent
{
public:
    UnavailableStorageEvent(int storageId, const QString& storagePath);
    explicit UnavailableStorageEvent(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
