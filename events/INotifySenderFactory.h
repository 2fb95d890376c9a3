#pragma once

#include "events/INotifySender.h"

#include <QMap>
#include <QSharedPointer>
#include <QStringList>

// Protocol name ("email", "amqp") to sender. Filled on the main thread during
// start-up before any reader exists, only read afterwards: no lock.
class INotifySenderFactory
{
public:
    // A name already registered keeps its first sender; false then.
    static bool addNotify(const QString& protocol, const QSharedPointer<INotifySender>& sender);
    // The sender of the address's protocol (before the first "://"), or null.
    // `destination`, when given, receives what follows the "://".
    static QSharedPointer<INotifySender> getNotifySenderByAddress(const QString& address, QString* destination);
    static QStringList getProtocolNames();

private:
    static QMap<QString, QSharedPointer<INotifySender>> m_notifyers;
};
