#include "amqp/ExchangeService.h"

#include "amqp/MwlMessageHandler.h"
#include "amqp/Utils.h"
#include "core/Log.h"
#include "settings/ExchangeSettings.h"

const Amqp::ConnectionParams& ExchangeService::params()
{
    static const Amqp::ConnectionParams values = Amqp::ConnectionParams::fromSettings();
    return values;
}

ExchangeService::ExchangeService()
    : listener(QSharedPointer<Amqp::Listener>::create(params(), Amqp::Listener::AckOnSuccess))
{
}

ExchangeService::~ExchangeService()
{
    // A thread object must not go while its thread runs; the starter stops
    // the service first, so this is only a safety net.
    if (listener->isRunning())
        listener->stop();
}

bool ExchangeService::testConnection()
{
    amqp_connection_state_t connection = nullptr;
    const bool ok = Amqp::Utils::connectToServer(connection, params());
    Amqp::Utils::disconnectFromServer(connection, ok ? ExchangeSettings::instance()->exchangeChannel()
                                                     : params().channel);
    return ok;
}

bool ExchangeService::startListener(unsigned)
{
    bool connected = false;
    for (int attempt = 0; attempt < 3 && !connected; ++attempt)
        connected = testConnection();
    // The listener reconnects by itself, so a broker that is down while the
    // server starts only delays the commands; giving up here would leave them
    // unread until someone restarted the server.
    if (!connected)
        Log::error(QStringLiteral("Connection to RabbinMQ server failed. Messages will be consumed once it is "
                                  "reachable"),
                   LogRanks::exchangeService);
    listener->addQueue(ExchangeNames::Queue, ExchangeNames::Exchange, ExchangeNames::RoutingKey);
    listener->addHandler(ExchangeNames::RoutingKey, &MwlMessageHandler::processMwlMessage);
    listener->start(QThread::InheritPriority);
    Log::info(QStringLiteral("Consuming messages from RabbitMQ"), LogRanks::exchangeService);
    return true;
}

void ExchangeService::stopListener()
{
    listener->stop();
    Log::info(QStringLiteral("Consuming stopped"), LogRanks::exchangeService);
}
