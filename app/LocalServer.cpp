#include "app/LocalServer.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {
// The answer to a probe: an instance runs here.
constexpr char runningAnswer[] = "running\n";
// A probe that does not read is not waited for longer.
constexpr int answerWaitMs = 100;
} // namespace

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
    // Only the server's own user may connect: the socket is a way into the
    // process, and any other user could fill its backlog.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.listen(m_serverName);
    // The wait only bounds how late a stop is seen; a short one would wake
    // the thread hundreds of times a second for nothing.
    while (server.isListening() && !isNeedStop()) {
        if (!server.waitForNewConnection(100))
            continue;
        // Each probe is answered and closed at once: one left open holds a
        // descriptor for as long as the process runs.
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            socket->write(runningAnswer);
            socket->waitForBytesWritten(answerWaitMs);
            socket->abort();
            delete socket;
        }
    }
    server.close();
}
