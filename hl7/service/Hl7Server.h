#pragma once

#include "core/ConnectionAdmission.h"
#include "hl7/service/Hl7Connection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <deque>

// The listener of a server link: every accepted socket becomes a connection
// handed to the owner, which opens it. A socket from an address that is not
// one of the link's hosts is closed at once. When the link holds its cap of
// connections, the oldest idle one (answered, nothing under way) is closed
// for the new one. When none is idle, a connection from the link's host waits
// in line, accepted but not yet read, until one of the link's connections
// closes or goes idle, or one has sent nothing for 2 s (then that one gives
// way): a burst of orders from the RIS (each on its own connection, each
// sending at once) is served in turn rather than reset, and a peer that
// leaks connections, idle or silent, loses its own, never a new order. The listen backlog holds a burst that comes faster than the event
// loop accepts.
//
// Everything runs on the thread of the owning host worker.
class Hl7Server : public QTcpServer
{
    Q_OBJECT
public:
    Hl7Server(const QByteArray& startByte, const QByteArray& endBytes, int hostId, QObject* parent);
    ~Hl7Server() override;

    // Only peers at one of `hosts` may connect: comma-separated addresses or
    // names (an empty list admits nobody), at most `maxConnections` at a time.
    // A name is resolved again when a peer matches none of the addresses.
    // Without a call every peer is admitted. False when no host resolves.
    bool setAdmission(const QString& hosts, int maxConnections);
    // Listens with a backlog deep enough for a burst of connections.
    bool listenDeep(const QHostAddress& address, quint16 port);
    int openConnections() const { return m_open; }

    // The addresses of a comma-separated list of hosts, names resolved now.
    static QList<QHostAddress> resolveHosts(const QString& hosts);

signals:
    void receiveConnection(Hl7ConnectionPtr connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Refusals come in bursts (a scanner, a flood): one log line per burst
    // of each kind.
    struct RefusalLog
    {
        QElapsedTimer last;
        int unlogged = 0;
    };
    void refuse(qintptr socketDescriptor, RefusalLog& log, const QString& reason);
    void resumeAfterAcceptError(QAbstractSocket::SocketError error);
    bool isLinkHost(const QHostAddress& peer);
    // Makes a connection of an accepted socket, within the admission.
    void open(qintptr socketDescriptor, const QString& address);
    // Whether a new connection fits without one that works giving way.
    bool hasRoom() const;
    // The longest any connection has gone without its first frame; -1: none.
    qint64 longestSilence() const;
    void armWaitingTimer();
    // Opens waiting sockets while there is room; closes those that waited
    // past the first-request limit.
    void admitWaiting();

    QByteArray m_startByte;
    QByteArray m_endBytes;
    int m_hostId;
    bool m_restricted = false;
    QString m_hosts;
    QList<QHostAddress> m_allowed;
    QElapsedTimer m_lastResolve;
    int m_open = 0;
    ConnectionAdmission m_admission;
    QHash<ConnectionAdmission::Id, QPointer<Hl7Connection>> m_connections;
    RefusalLog m_strangers;
    RefusalLog m_overCap;
    RefusalLog m_waitedTooLong;
    int m_cap = 0;
    QSet<ConnectionAdmission::Id> m_idle;
    QHash<ConnectionAdmission::Id, QElapsedTimer> m_silent;
    struct Waiting
    {
        qintptr socketDescriptor;
        QString address;
        QElapsedTimer since;
    };
    std::deque<Waiting> m_waiting;
    QTimer m_waitingTimer;
};
