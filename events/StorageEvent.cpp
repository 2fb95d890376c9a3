/*
 * Merges the storage ID and path into a kind's own context before handing it to Event, and reads
 * the two back for the storage kinds' e-mail texts.
 */
#include "events/StorageEvent.h"

namespace {
const QString& jsonStorageId()
{
    static const QString key = QStringLiteral("storageId");
    return key;
}
const QString& jsonStoragePath()
{
    static const QString key = QStringLiteral("storagePath");
    return key;
}

QJsonObject withStorage(QJsonObject context, int storageId, const QString& storagePath)
{
    // insert overwrites, so if `extra` already has a storageId or storagePath key, the storage's
    // own values win.
    context.insert(jsonStorageId(), storageId);
    context.insert(jsonStoragePath(), storagePath);
    return context;
}
} // namespace

StorageEvent::StorageEvent(EventType type, int storageId, const QString& storagePath, QJsonObject extra)
    : Event(type, withStorage(std::move(extra), storageId, storagePath))
{
}

StorageEvent::StorageEvent(QSharedPointer<EventData> record, EventType type) : Event(std::move(record), type) {}

QString StorageEvent::storageIdText() const
{
    // Returns the stored integer as decimal text, for example "3" for storage 3.
    return QString::number(contextInt(jsonStorageId()));
}

QString StorageEvent::storagePath() const
{
    return contextString(jsonStoragePath());
}
