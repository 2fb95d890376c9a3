#include "hl7/service/Hl7Server.h"

#include "core/FileDescriptors.h"
#include "core/Log.h"
#include "hl7/Hl7Types.h"

#include <QHostInfo>
#include <QTimer>

#include <algorithm>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 refusalLogGapMs = 60000;
constexpr int acceptRetryMs = 1000;
// A peer at no known address makes the names be resolved again, at most
// this often, so that a scanner cannot keep the link's thread in look-ups.
constexpr qint64 resolveAgainMs = 5000;
// How many accepted sockets of the link's host may wait for a place: a burst
// of orders from a RIS that opens one connection per order.
constexpr std::size_t waitingLine = 256;
// How long a socket of the link's host may wait there before it is closed.
constexpr qint64 longestWaitMs = 30000;
// A connection of a burst sends its message at once; one of the link's host
// that has sent nothing for this long is taken for a leaked or silent one
// and gives way to a socket in line.
constexpr qint64 silentGivesWayMs = 2000;

QHostAddress peerOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QHostAddress();
    const QHostAddress peer(reinterpret_cast<const sockaddr*>(&address));
    // A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d.
    bool v4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4) : peer;
}

} // namespace

Hl7Server::Hl7Server(const QByteArray& startByte, const QByteArray& endBytes, int hostId, QObject* parent)
    : QTcpServer(parent), m_startByte(startByte), m_endBytes(endBytes), m_hostId(hostId), m_waitingTimer(this)
{
    // Without descriptors left the listener pauses; it listens again once
    // some are free rather than staying deaf.
    connect(this, &QTcpServer::acceptError, this, &Hl7Server::resumeAfterAcceptError);
    m_waitingTimer.setSingleShot(true);
    connect(&m_waitingTimer, &QTimer::timeout, this, &Hl7Server::admitWaiting);
}

Hl7Server::~Hl7Server()
{
    for (const Waiting& waiting : m_waiting)
        ::close(static_cast<int>(waiting.socketDescriptor));
}

bool Hl7Server::listenDeep(const QHostAddress& address, quint16 port)
{
    if (!listen(address, port))
        return false;
    // Qt listens with a backlog of 50; a second listen() on the socket only
    // deepens it.
    if (::listen(static_cast<int>(socketDescriptor()), SOMAXCONN) != 0)
        LOG_WARN(hl7::serviceLogSource, m_hostId) << "Cannot deepen the listen backlog of HL7 port " << port;
    return true;
}

QList<QHostAddress> Hl7Server::resolveHosts(const QString& hosts)
{
    QList<QHostAddress> addresses;
    for (const QString& part : hosts.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString host = part.trimmed();
        if (host.isEmpty())
            continue;
        const QHostAddress literal(host);
        if (!literal.isNull())
            addresses.append(literal);
        else
            addresses.append(QHostInfo::fromName(host).addresses());
    }
    return addresses;
}

bool Hl7Server::setAdmission(const QString& hosts, int maxConnections)
{
    m_restricted = true;
    m_hosts = hosts;
    m_allowed = resolveHosts(hosts);
    m_lastResolve.start();
    m_cap = maxConnections;
    ConnectionAdmission::Limits limits;
    limits.total = maxConnections;
    limits.strangers = maxConnections;
    limits.perAddress = maxConnections;
    limits.countsServedStrangers = true;
    limits.idleGivesWay = true;
    m_admission.setLimits(limits);
    return !m_allowed.isEmpty();
}

bool Hl7Server::isLinkHost(const QHostAddress& peer)
{
    auto listed = [&] {
        return std::any_of(m_allowed.begin(), m_allowed.end(), [&](const QHostAddress& allowed) {
            return allowed.isEqual(peer, QHostAddress::TolerantConversion);
        });
    };
    if (listed())
        return true;
    // A name may point elsewhere now (a fail-over of the RIS).
    if (m_lastResolve.isValid() && m_lastResolve.elapsed() < resolveAgainMs)
        return false;
    m_allowed = resolveHosts(m_hosts);
    m_lastResolve.start();
    return listed();
}

void Hl7Server::resumeAfterAcceptError(QAbstractSocket::SocketError error)
{
    LOG_WARN(hl7::serviceLogSource, m_hostId)
        << "Cannot accept HL7 connection: " << errorString() << " (" << static_cast<int>(error) << ")";
    QTimer::singleShot(acceptRetryMs, this, [this] {
        if (isListening())
            resumeAccepting();
    });
}

void Hl7Server::refuse(qintptr socketDescriptor, RefusalLog& log, const QString& reason)
{
    ::close(static_cast<int>(socketDescriptor));
    if (log.last.isValid() && log.last.elapsed() < refusalLogGapMs) {
        ++log.unlogged;
        return;
    }
    QString line = QStringLiteral("HL7 connection refused: ") + reason;
    if (log.unlogged > 0)
        line += QStringLiteral(" (%1 more refused before without a log line)").arg(log.unlogged);
    LOG_WARN(hl7::serviceLogSource, m_hostId) << line;
    log.unlogged = 0;
    log.last.start();
}

qint64 Hl7Server::longestSilence() const
{
    qint64 longest = -1;
    for (auto it = m_silent.constBegin(); it != m_silent.constEnd(); ++it) {
        // A frame that came but waits for the link's busy thread to read it
        // is no silence.
        const QPointer<Hl7Connection> connection = m_connections.value(it.key());
        int pending = 0;
        if (connection && ::ioctl(static_cast<int>(connection->descriptor()), FIONREAD, &pending) == 0 && pending > 0)
            continue;
        longest = std::max(longest, it.value().elapsed());
    }
    return longest;
}

bool Hl7Server::hasRoom() const
{
    return m_connections.size() < m_cap || !m_idle.isEmpty() || longestSilence() >= silentGivesWayMs;
}

void Hl7Server::admitWaiting()
{
    while (!m_waiting.empty() && m_waiting.front().since.elapsed() >= longestWaitMs) {
        const Waiting late = m_waiting.front();
        m_waiting.pop_front();
        refuse(late.socketDescriptor, m_waitedTooLong,
               QStringLiteral("%1 waited %2 s for a place").arg(late.address).arg(longestWaitMs / 1000));
    }
    while (!m_waiting.empty() && hasRoom() && isListening()) {
        const Waiting next = m_waiting.front();
        m_waiting.pop_front();
        open(next.socketDescriptor, next.address);
    }
    armWaitingTimer();
}

void Hl7Server::armWaitingTimer()
{
    if (m_waiting.empty())
        return;
    qint64 left = longestWaitMs - m_waiting.front().since.elapsed();
    const qint64 silence = longestSilence();
    if (silence >= 0)
        left = std::min(left, silentGivesWayMs - silence);
    m_waitingTimer.start(int(std::max<qint64>(left, 0)) + 1);
}

void Hl7Server::incomingConnection(qintptr socketDescriptor)
{
    const QHostAddress peer = peerOf(socketDescriptor);
    // The peer may have reset the connection before its address was read.
    const QString address = peer.isNull() ? QStringLiteral("a peer that had already gone") : peer.toString();
    if (m_restricted) {
        if (!isLinkHost(peer)) {
            refuse(socketDescriptor, m_strangers, QStringLiteral("%1 is not the link's host").arg(address));
            return;
        }
        if ((!hasRoom() || !m_waiting.empty()) && m_waiting.size() < waitingLine
            && FileDescriptors::haveHeadroom(m_connections.size() + int(m_waiting.size()))) {
            Waiting waiting{socketDescriptor, address, QElapsedTimer()};
            waiting.since.start();
            m_waiting.push_back(waiting);
            if (!m_waitingTimer.isActive())
                armWaitingTimer();
            return;
        }
    }
    open(socketDescriptor, address);
}

void Hl7Server::open(qintptr socketDescriptor, const QString& address)
{
    ConnectionAdmission::Id id = 0;
    if (m_restricted) {
        const ConnectionAdmission::Admission admission = m_admission.admit(address, true);
        if (admission.refusal) {
            refuse(socketDescriptor, m_overCap,
                   QStringLiteral("%1 connections open, none idle, when %2 connected").arg(m_open).arg(address));
            return;
        }
        for (const ConnectionAdmission::Id displaced : admission.displaced) {
            const QPointer<Hl7Connection> connection = m_connections.take(displaced);
            m_idle.remove(displaced);
            m_silent.remove(displaced);
            if (!connection)
                continue;
            LOG_INFO(hl7::serviceLogSource, m_hostId)
                << "Closing the oldest idle HL7 connection of the link for a new one from " << address;
            connection->close();
        }
        id = admission.id;
    }
    LOG_DEBUG(hl7::serviceLogSource, m_hostId) << "Receive new connection with ID " << QString::number(socketDescriptor);
    // Owned by its shared pointers alone (no QObject parent): the server goes
    // with its worker while a queued call may still hold the connection.
    auto connection = std::make_shared<Hl7Connection>(socketDescriptor, m_startByte, m_endBytes, nullptr);
    ++m_open;
    connect(connection.get(), &QObject::destroyed, this, [this, id] {
        --m_open;
        m_connections.remove(id);
        m_idle.remove(id);
        m_silent.remove(id);
        m_admission.release(id);
    });
    if (id != 0) {
        m_connections.insert(id, connection.get());
        m_silent[id].start();
        connect(connection.get(), &Hl7Connection::firstFrame, this, [this, id] {
            m_admission.served(id);
            m_silent.remove(id);
        });
        connect(connection.get(), &Hl7Connection::idleChanged, this, [this, id](bool idle) {
            m_admission.setIdle(id, idle);
            if (idle)
                m_idle.insert(id);
            else
                m_idle.remove(id);
            if (idle && !m_waiting.empty())
                QMetaObject::invokeMethod(this, &Hl7Server::admitWaiting, Qt::QueuedConnection);
        });
        // A closed connection gives its place back at once, before the
        // object itself goes.
        connect(connection.get(), &Hl7Connection::closed, this, [this, id] {
            m_connections.remove(id);
            m_idle.remove(id);
            m_silent.remove(id);
            m_admission.release(id);
            if (!m_waiting.empty())
                QMetaObject::invokeMethod(this, &Hl7Server::admitWaiting, Qt::QueuedConnection);
        });
    }
    emit receiveConnection(connection);
}
