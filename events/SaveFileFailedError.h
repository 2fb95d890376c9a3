#pragma once

#include "events/Event.h"

// A received file could not be stored.
class SaveFileFailedError : public Event
{
public:
    SaveFileFailedError(const QString& fileName, const QString& errorMessage);
    explicit SaveFileFailedError(QSharedPointer<EventData> record);
    Email::Message getEmailContext() const override;
};
