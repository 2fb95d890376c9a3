#include "hl7/service/Hl7Server.h"

#include "core/Log.h"
#include "hl7/Hl7Types.h"

#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 refusalLogGapMs = 60000;
constexpr int acceptRetryMs = 1000;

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

void Hl7Server::setAdmission(const QList<QHostAddress>& allowed, int maxConnections)
{
    m_restricted = true;
    m_allowed = allowed;
    m_maxConnections = maxConnections;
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
    if (m_restricted) {
        const QHostAddress peer = peerOf(socketDescriptor);
        const bool known = std::any_of(m_allowed.begin(), m_allowed.end(), [&](const QHostAddress& allowed) {
            return allowed.isEqual(peer, QHostAddress::TolerantConversion);
        });
        if (!known) {
            refuse(socketDescriptor, m_strangers, QStringLiteral("%1 is not the link's host").arg(peer.toString()));
            return;
        }
        if (m_open >= m_maxConnections) {
            refuse(socketDescriptor, m_overCap,
                   QStringLiteral("%1 connections from %2 already open").arg(m_open).arg(peer.toString()));
            return;
        }
    }
    LOG_DEBUG(hl7::serviceLogSource, m_hostId) << "Receive new connection with ID " << QString::number(socketDescriptor);
    auto connection = std::make_shared<Hl7Connection>(socketDescriptor, m_startByte, m_endBytes, this);
    ++m_open;
    connect(connection.get(), &QObject::destroyed, this, [this] { --m_open; });
    emit receiveConnection(connection);
}
