#pragma once

#include "events/Event.h"

// What the storage kinds share: the storage's ID and path in the context and
// the way their forms read them back. Each kind keeps its own type and texts.
class StorageEvent : public Event
{
protected:
    // `extra` holds the kind's own context keys besides the storage's.
    StorageEvent(EventType type, int storageId, const QString& storagePath, QJsonObject extra = QJsonObject());
    StorageEvent(QSharedPointer<EventData> record, EventType type);

    // The storage ID as the forms print it; 0 when the context lacks it.
    QString storageIdText() const;
    QString storagePath() const;
};
