#pragma once

#include "hl7/service/Hl7Connection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>

// The listener of a server link: every accepted socket becomes a connection
// handed to the owner, which opens it. A socket from an address that is not
// admitted, or beyond the connection cap, is closed at once.
class Hl7Server : public QTcpServer
{
    Q_OBJECT
public:
    Hl7Server(const QByteArray& startByte, const QByteArray& endBytes, int hostId, QObject* parent);

    // Only peers at one of `allowed` may connect (an empty list admits
    // nobody), at most `maxConnections` at a time. Without a call every peer
    // is admitted.
    void setAdmission(const QList<QHostAddress>& allowed, int maxConnections);
    int openConnections() const { return m_open; }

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

    QByteArray m_startByte;
    QByteArray m_endBytes;
    int m_hostId;
    bool m_restricted = false;
    QList<QHostAddress> m_allowed;
    int m_maxConnections = 0;
    int m_open = 0;
    RefusalLog m_strangers;
    RefusalLog m_overCap;
};
