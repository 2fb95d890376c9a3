#include "hl7/service/Hl7Server.h"

#include "core/Log.h"
#include "hl7/Hl7Types.h"

#include <QHostInfo>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 refusalLogGapMs = 60000;
constexpr int acceptRetryMs = 1000;
// A peer at no known address makes the names be resolved again, at most
// this often, so that a scanner cannot keep the link's thread in look-ups.
constexpr qint64 resolveAgainMs = 5000;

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
    : QTcpServer(parent), m_startByte(startByte), m_endBytes(endBytes), m_hostId(hostId)
{
    // Without descriptors left the listener pauses; it listens again once
    // some are free rather than staying deaf.
    connect(this, &QTcpServer::acceptError, this, &Hl7Server::resumeAfterAcceptError);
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

void Hl7Server::incomingConnection(qintptr socketDescriptor)
{
    const QHostAddress peer = peerOf(socketDescriptor);
    // The peer may have reset the connection before its address was read.
    const QString address = peer.isNull() ? QStringLiteral("a peer that had already gone") : peer.toString();
    ConnectionAdmission::Id id = 0;
    if (m_restricted) {
        if (!isLinkHost(peer)) {
            refuse(socketDescriptor, m_strangers, QStringLiteral("%1 is not the link's host").arg(address));
            return;
        }
        const ConnectionAdmission::Admission admission = m_admission.admit(address, true);
        if (admission.refusal) {
            refuse(socketDescriptor, m_overCap,
                   QStringLiteral("%1 connections open, none idle, when %2 connected").arg(m_open).arg(address));
            return;
        }
        for (const ConnectionAdmission::Id displaced : admission.displaced) {
            const QPointer<Hl7Connection> connection = m_connections.take(displaced);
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
        m_admission.release(id);
    });
    if (id != 0) {
        m_connections.insert(id, connection.get());
        connect(connection.get(), &Hl7Connection::firstFrame, this, [this, id] { m_admission.served(id); });
        connect(connection.get(), &Hl7Connection::idleChanged, this,
                [this, id](bool idle) { m_admission.setIdle(id, idle); });
        // A closed connection gives its place back at once, before the
        // object itself goes.
        connect(connection.get(), &Hl7Connection::closed, this, [this, id] {
            m_connections.remove(id);
            m_admission.release(id);
        });
    }
    emit receiveConnection(connection);
}
