/*
 * The full-storage event kind, built from a storage id and path or from a stored row; its mail
 * reads those values back through StorageEvent.
 */
#include "events/FreeSpaceIsOverEvent.h"

FreeSpaceIsOverEvent::FreeSpaceIsOverEvent(int storageId, const QString& storagePath)
    : StorageEvent(FreeSpaceIsOverEventType, storageId, storagePath)
{
}

// The type is forced to FreeSpaceIsOverEventType whatever the row holds.
FreeSpaceIsOverEvent::FreeSpaceIsOverEvent(QSharedPointer<EventData> record)
    : StorageEvent(std::move(record), FreeSpaceIsOverEventType)
{
}

Email::Message FreeSpaceIsOverEvent::getEmailContext() const
{
    return textMessage(QStringLiteral("The server storage has run out of space"),
                       QStringLiteral("Free space ends in storage %1 (%2) on the server %3.")
                           .arg(storageIdText(), storagePath(), serverName()));
}
