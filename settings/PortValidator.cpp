/*
 * Tests a port by listening on it on all IPv4 interfaces and closing at once, and logs the error
 * text when the listen fails.
 */
#include "settings/PortValidator.h"

#include "core/Log.h"

#include <QHostAddress>
#include <QTcpServer>

bool PortValidator::isPortValid(int port)
{
    QTcpServer server;
    const bool listening = server.listen(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(port));
    const QString reason = server.errorString();
    server.close();
    if (!listening)
        LOG_INFO(LogRanks::root, -1) << "Port " << port << " can not be used: " << reason;
    return listening;
}
