/*
 * Keeps one process-wide map from protocol name to sender, and resolves a subscriber address to
 * its sender by splitting the address at the first "://".
 */
#include "events/INotifySenderFactory.h"

QMap<QString, QSharedPointer<INotifySender>> INotifySenderFactory::m_notifyers;

bool INotifySenderFactory::addNotify(const QString& protocol, const QSharedPointer<INotifySender>& sender)
{
    if (m_notifyers.contains(protocol))
        return false;
    m_notifyers.insert(protocol, sender);
    return true;
}

QSharedPointer<INotifySender> INotifySenderFactory::getNotifySenderByAddress(const QString& address,
                                                                             QString* destination)
{
    const int separator = address.indexOf(QLatin1String("://"));
    if (separator < 0)
        return nullptr;
    if (destination)
        *destination = address.mid(separator + 3);
    return m_notifyers.value(address.left(separator));
}

QStringList INotifySenderFactory::getProtocolNames()
{
    return m_notifyers.keys();
}
