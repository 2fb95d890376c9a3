#include "events/UnavailableStorageEvent.h"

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

UnavailableStorageEvent::UnavailableStorageEvent(int storageId, const QString& storagePath)
    : Event(UnavailableStorageEventType, QJsonObject{{jsonStorageId(), storageId}, {jsonStoragePath(), storagePath}})
{
}

UnavailableStorageEvent::UnavailableStorageEvent(QSharedPointer<EventData> record) : Event(std::move(record))
{
    protectType() = UnavailableStorageEventType;
}

Email::Message UnavailableStorageEvent::getEmailContext() const
{
    return textMessage(QStringLiteral("Unavailable storage"),
                       QStringLiteral("Storage %1 (%2) is enabled, but unavailable on the server %3.")
                           .arg(QString::number(contextInt(jsonStorageId())), contextString(jsonStoragePath()), serverName()));
}
