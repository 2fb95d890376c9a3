/*
 * Adds the remaining free space to the storage ID and path that StorageEvent already stores. It
 * renders all of them, with the server name, into a plain e-mail.
 */
#include "events/RunningOutFreeSpaceEvent.h"

namespace {
const QString& jsonFreeSpace()
{
    static const QString key = QStringLiteral("freeSpace");
    return key;
}
} // namespace

RunningOutFreeSpaceEvent::RunningOutFreeSpaceEvent(int storageId, int freeSpace, const QString& storagePath)
    : StorageEvent(RunningOutFreeSpaceEventType, storageId, storagePath, QJsonObject{{jsonFreeSpace(), freeSpace}})
{
}

RunningOutFreeSpaceEvent::RunningOutFreeSpaceEvent(QSharedPointer<EventData> record)
    : StorageEvent(std::move(record), RunningOutFreeSpaceEventType)
{
}

Email::Message RunningOutFreeSpaceEvent::getEmailContext() const
{
    // Free space is printed as the stored integer followed by "MB". For storage 2 at /data with
    // 512, the body reads "...storage 2 (/data) on the server X is running out. Remaining space:
    // 512 MB."
    return textMessage(QStringLiteral("The server is running out of free space"),
                       QStringLiteral("The free space in storage %1 (%2) on the server %3 is running out. Remaining space: %4 MB.")
                           .arg(storageIdText(), storagePath(), serverName(), QString::number(contextInt(jsonFreeSpace()))));
}
