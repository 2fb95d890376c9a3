#include "events/RunningOutFreeSpaceEvent.h"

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
const QString& jsonFreeSpace()
{
    static const QString key = QStringLiteral("freeSpace");
    return key;
}
} // namespace

RunningOutFreeSpaceEvent::RunningOutFreeSpaceEvent(int storageId, int freeSpace, const QString& storagePath)
    : Event(RunningOutFreeSpaceEventType, QJsonObject{{jsonStorageId(), storageId}, {jsonFreeSpace(), freeSpace}, {jsonStoragePath(), storagePath}})
{
}

RunningOutFreeSpaceEvent::RunningOutFreeSpaceEvent(QSharedPointer<EventData> record) : Event(std::move(record))
{
    protectType() = RunningOutFreeSpaceEventType;
}

Email::Message RunningOutFreeSpaceEvent::getEmailContext() const
{
    return textMessage(QStringLiteral("The server is running out of free space"),
                       QStringLiteral("The free space in storage %1 (%2) on the server %3 is running out. Remaining space: %4 MB.")
                           .arg(QString::number(contextInt(jsonStorageId())), contextString(jsonStoragePath()), serverName(),
                                QString::number(contextInt(jsonFreeSpace()))));
}
