#pragma once

#include "amqp/ConnectionParams.h"
#include "amqp/Listener.h"
#include "core/IService.h"

#include <QSharedPointer>

// Feeds the modality worklist from XML commands that an ordering system
// publishes to the exchange "Quarvine.RIS" with the key "MWL"; they are
// consumed from the durable queue "Quarvine.MWL" and acknowledged only when
// the command succeeded; a failed command is rejected without requeue. The
// port is not used. The service starts also while the broker is unreachable:
// its listener keeps trying to connect.
class ExchangeService : public IService
{
public:
    ExchangeService();
    ~ExchangeService() override;

    // The broker's connection values, read from the exchange settings once per
    // process; later changes take effect at the next start.
    static const Amqp::ConnectionParams& params();
    static bool testConnection();

protected:
    bool startListener(unsigned port) override;
    void stopListener() override;

private:
    QSharedPointer<Amqp::Listener> listener;
};

namespace ExchangeNames {
const QString Queue = QStringLiteral("Quarvine.MWL");
const QString Exchange = QStringLiteral("Quarvine.RIS");
const QString RoutingKey = QStringLiteral("MWL");
} // namespace ExchangeNames
