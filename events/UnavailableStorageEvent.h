#pragma once

#include "events/Event.h"

// An enabled storage device cannot be reached.
class UnavailableStorageEvent : public Event
{
public:
    UnavailableStorageEvent(int storageId, const QString& storagePath);
    explicit UnavailableStorageEvent(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
