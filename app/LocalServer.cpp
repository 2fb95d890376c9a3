#include "app/LocalServer.h"

#include <QLocalServer>

LocalServer::LocalServer(const QString& serverName, QObject* parent) : QThread(parent), m_serverName(serverName) {}

LocalServer::~LocalServer() = default;

bool LocalServer::isNeedStop() const
{
    QMutexLocker locker(&m_stopMutex);
    return m_stop;
}

void LocalServer::stop()
{
    QMutexLocker locker(&m_stopMutex);
    m_stop = true;
}

void LocalServer::run()
{
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    server.listen(m_serverName);
    // The wait only bounds how late a stop is seen; a short one would wake
    // the thread hundreds of times a second for nothing.
    while (server.isListening() && !isNeedStop())
        server.waitForNewConnection(100);
    server.close();
}
