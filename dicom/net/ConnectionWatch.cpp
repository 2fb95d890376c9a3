#include "dicom/net/ConnectionWatch.h"

#include <QDebug>

#include <algorithm>
#include <chrono>

#include <sys/socket.h>

namespace Dicom {

WatchedSocket::WatchedSocket(int socket, QString peerAddress)
    : fd(socket), peer(std::move(peerAddress)), acceptedMs(ConnectionWatch::now())
{
}

void WatchedSocket::arm(qint64 deadline, const char* reason)
{
    lateWith = reason;
    deadlineMs = deadline;
}

void WatchedSocket::disarm()
{
    deadlineMs = 0;
}

ConnectionWatch::ConnectionWatch(QString serverName) : m_serverName(std::move(serverName)) {}

qint64 ConnectionWatch::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ConnectionWatch::add(const std::shared_ptr<WatchedSocket>& socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.push_back(socket);
    if (m_stopped)
        cut(*socket);
}

void ConnectionWatch::remove(const WatchedSocket* socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [socket](const std::shared_ptr<WatchedSocket>& s) { return s.get() == socket; }),
                    m_sockets.end());
}

void ConnectionWatch::cut(WatchedSocket& socket)
{
    if (socket.cut.exchange(true))
        return;
    ::shutdown(socket.fd, SHUT_RDWR);
}

void ConnectionWatch::cutExpired()
{
    const qint64 time = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<WatchedSocket>& socket : m_sockets) {
        const qint64 deadline = socket->deadlineMs;
        if (deadline == 0 || deadline > time || socket->cut)
            continue;
        const char* lateWith = socket->lateWith;
        qWarning() << m_serverName << ": cutting off the connection from " << socket->peer.toLatin1().constData()
                   << ": " << (lateWith ? lateWith : "time limit passed");
        cut(*socket);
    }
}

void ConnectionWatch::cutAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    for (const std::shared_ptr<WatchedSocket>& socket : m_sockets)
        cut(*socket);
}

int ConnectionWatch::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_sockets.size());
}

ConnectionWatch::Unassociated ConnectionWatch::unassociated(const QString& peer) const
{
    Unassociated counts;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<WatchedSocket>& socket : m_sockets) {
        if (!socket->unassociated || socket->cut)
            continue;
        ++counts.total;
        if (socket->peer == peer)
            ++counts.fromPeer;
    }
    return counts;
}

} // namespace Dicom
