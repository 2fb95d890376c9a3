/*
 * Carries only the storage ID and path that StorageEvent stores, with no extra keys, and renders
 * them into an e-mail saying the enabled storage is unavailable on this server.
 */
#include "events/UnavailableStorageEvent.h"

UnavailableStorageEvent::UnavailableStorageEvent(int storageId, const QString& storagePath)
    : StorageEvent(UnavailableStorageEventType, storageId, storagePath)
{
}

UnavailableStorageEvent::UnavailableStorageEvent(QSharedPointer<EventData> record)
    : StorageEvent(std::move(record), UnavailableStorageEventType)
{
}

Email::Message UnavailableStorageEvent::getEmailContext() const
{
    return textMessage(QStringLiteral("Unavailable storage"),
                       QStringLiteral("Storage %1 (%2) is enabled, but unavailable on the server %3.")
                           .arg(storageIdText(), storagePath(), serverName()));
}
