#include "events/FreeSpaceIsOverEvent.h"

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
} // namespace

FreeSpaceIsOverEvent::FreeSpaceIsOverEvent(int storageId, const QString& storagePath)
    : Event(FreeSpaceIsOverEventType, QJsonObject{{jsonStorageId(), storageId}, {jsonStoragePath(), storagePath}})
{
}

FreeSpaceIsOverEvent::FreeSpaceIsOverEvent(QSharedPointer<EventData> record) : Event(std::move(record))
{
    protectType() = FreeSpaceIsOverEventType;
}

Email::Message FreeSpaceIsOverEvent::getEmailContext() const
{
    return textMessage(QStringLiteral("The server storage has run out of space"),
                       QStringLiteral("Free space ends in storage %1 (%2) on the server %3.")
                           .arg(QString::number(contextInt(jsonStorageId())), contextString(jsonStoragePath()), serverName()));
}
