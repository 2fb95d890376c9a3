#pragma once

#include "hl7/service/Hl7Connection.h"

#include <QTcpServer>

// The listener of a server link: every accepted socket becomes a connection
// handed to the owner, which opens it.
class Hl7Server : public QTcpServer
{
    Q_OBJECT
public:
    Hl7Server(const QByteArray& startByte, const QByteArray& endBytes, int hostId, QObject* parent);

signals:
    void receiveConnection(Hl7ConnectionPtr connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QByteArray m_startByte;
    QByteArray m_endBytes;
    int m_hostId;
};
