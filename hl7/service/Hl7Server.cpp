#include "hl7/service/Hl7Server.h"

#include "core/Log.h"
#include "hl7/Hl7Types.h"

Hl7Server::Hl7Server(const QByteArray& startByte, const QByteArray& endBytes, int hostId, QObject* parent)
    : QTcpServer(parent), m_startByte(startByte), m_endBytes(endBytes), m_hostId(hostId)
{
}

void Hl7Server::incomingConnection(qintptr socketDescriptor)
{
    LOG_DEBUG(hl7::serviceLogSource, m_hostId) << "Receive new connection with ID " << QString::number(socketDescriptor);
    auto connection = std::make_shared<Hl7Connection>(socketDescriptor, m_startByte, m_endBytes, this);
    emit receiveConnection(connection);
}
