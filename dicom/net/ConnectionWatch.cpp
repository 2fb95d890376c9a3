/*
 * Tracks the accepted incoming sockets of one server so that any of them can be cut by shutting it
 * down: for a passed deadline, to make room for a configured peer, or when the server stops.
 * admit() asks the admission member for a refusal or a list of connections to displace, cuts
 * those, and lists the new socket; remove() releases it again. cutExpired() cuts sockets whose
 * armed deadline has passed. cutAll() marks the watch stopped and cuts everything except
 * connections still serving, until a grace time runs out. Sockets are only shut down, never closed
 * here, and the cut flag makes each shutdown happen once.
 */
#include "dicom/net/ConnectionWatch.h"

#include <chrono>
#include <thread>

#include "core/SteadyClock.h"

#include <QDebug>

#include <algorithm>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Dicom {

// The accept time is read from the same steady clock that deadlines are compared with.
WatchedSocket::WatchedSocket(int socket, QString peerAddress)
    : fd(socket), peer(std::move(peerAddress)), acceptedMs(ConnectionWatch::now())
{
}

// The deadline is in steady-clock milliseconds, as now() returns them; the reason is the text
// cutExpired logs when it cuts the socket.
void WatchedSocket::arm(qint64 deadline, const char* reason)
{
    lateWith = reason;
    deadlineMs = deadline;
}

// A deadline of 0 means no deadline: cutExpired skips the socket.
void WatchedSocket::disarm()
{
    deadlineMs = 0;
}

namespace {
const char* const gaveWayKind = "its place went to a connection from a configured peer";
} // namespace

ConnectionWatch::ConnectionWatch(QString serverName) : m_serverName(std::move(serverName)) {}

// Only bursts of more than one cut are logged here; the first cut of each burst was already logged
// by admit when the burst started.
void ConnectionWatch::endBursts(bool all)
{
    for (const PeerBursts::Ended& burst : m_gaveWay.ended(all)) {
        if (burst.count > 1)
            qWarning() << m_serverName << ": cut off " << burst.count << " connections from "
                       << burst.peer.toLatin1().constData() << ": " << burst.kind;
    }
}

qint64 ConnectionWatch::now()
{
    return SteadyClock::milliseconds();
}

// Returns the admission's refusal text, or null when the socket is admitted and listed.
const char* ConnectionWatch::admit(const std::shared_ptr<WatchedSocket>& socket, bool knownAddress,
                                   bool requestComplete, bool descriptorsShort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (knownAddress) {
        // Only a configured peer's connection makes a waiting one give way.
        // On a loaded machine the request of the peer's own connection may
        // have come without being read yet: with nothing received it looks
        // silent, and could be cut for a flood's next connection from the
        // same address. Bytes the system holds for a connection count as
        // its request arriving. Only connections still waiting for their
        // request are asked: an association's data is not a request.
        for (const std::shared_ptr<WatchedSocket>& other : m_sockets) {
            int waiting = 0;
            // FIONREAD reports the bytes the system holds unread for the socket; a failed ioctl
            // counts as no request arriving.
            if (!other->cut && !other->requestRead && ::ioctl(other->fd, FIONREAD, &waiting) == 0 && waiting > 0)
                m_admission.requestWaiting(other->admissionId);
        }
    }
    socket->requestRead = requestComplete;
    const ConnectionAdmission::Admission admission =
        m_admission.admit(socket->peer, knownAddress, requestComplete, descriptorsShort);
    if (admission.refusal)
        return admission.refusal;
    for (const ConnectionAdmission::Id displaced : admission.displaced) {
        for (const std::shared_ptr<WatchedSocket>& other : m_sockets) {
            if (other->admissionId != displaced || other->cut)
                continue;
            // A churning address gives way many times a second: one line
            // per burst (see endBursts).
            if (m_gaveWay.starts(other->peer, gaveWayKind))
                logCut(*other, gaveWayKind);
            cut(*other);
        }
    }
    socket->admissionId = admission.id;
    m_sockets.push_back(socket);
    // A socket admitted after cutAll is listed first and then cut at once, so that remove() can
    // still release its admission.
    if (m_stopped)
        cut(*socket);
    return nullptr;
}

void ConnectionWatch::received(const WatchedSocket& socket, quint64 bytes)
{
    m_admission.received(socket.admissionId, bytes);
}

void ConnectionWatch::requestComplete(WatchedSocket& socket)
{
    socket.requestRead = true;
    m_admission.served(socket.admissionId);
}

void ConnectionWatch::remove(const WatchedSocket* socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_admission.release(socket->admissionId);
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [socket](const std::shared_ptr<WatchedSocket>& s) { return s.get() == socket; }),
                    m_sockets.end());
}

void ConnectionWatch::cut(WatchedSocket& socket)
{
    // exchange makes the shutdown happen once, even when two threads cut the same socket.
    if (socket.cut.exchange(true))
        return;
    ::shutdown(socket.fd, SHUT_RDWR);
}

void ConnectionWatch::logCut(const WatchedSocket& socket, const char* why) const
{
    qWarning() << m_serverName << ": cutting off the connection from " << socket.peer.toLatin1().constData() << ": "
               << why;
}

void ConnectionWatch::cutExpired()
{
    // The time is read before the lock is taken, so a deadline that passes while the thread waits
    // for the lock is seen on the next call.
    const qint64 time = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<WatchedSocket>& socket : m_sockets) {
        const qint64 deadline = socket->deadlineMs;
        if (deadline == 0 || deadline > time || socket->cut)
            continue;
        const char* lateWith = socket->lateWith;
        logCut(*socket, lateWith ? lateWith : "time limit passed");
        cut(*socket);
    }
}

// Every 50 ms the sockets still serving a request are spared while grace is left, and all the
// others are cut. Once nothing is serving, or the grace has run out and everything is cut, the
// call returns. With a grace of 0 ms the first pass cuts everything and returns.
void ConnectionWatch::cutAll(qint64 graceMs)
{
    const qint64 until = now() + graceMs;
    for (;;) {
        bool answering = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            const bool graceLeft = now() < until;
            for (const std::shared_ptr<WatchedSocket>& socket : m_sockets) {
                if (graceLeft && socket->serving && !socket->cut)
                    answering = true;
                else
                    cut(*socket);
            }
        }
        if (!answering)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int ConnectionWatch::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_sockets.size());
}

} // namespace Dicom
