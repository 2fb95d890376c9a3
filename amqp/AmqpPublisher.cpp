/*
 * Sends an event's AMQP form through a new Publisher built from the current exchange settings, or
 * does nothing while the exchange is switched off.
 */
#include "amqp/AmqpPublisher.h"

#include "amqp/Publisher.h"
#include "amqp/Utils.h"
#include "events/Event.h"
#include "settings/ExchangeSettings.h"

bool AmqpPublisher::sendNotify(const Event& event, const QString& exchange)
{
    const ExchangeSettings* settings = ExchangeSettings::instance();
    if (!settings->exchangeIsEnabled())
        return true;

    Amqp::Publisher publisher(Amqp::ConnectionParams::fromSettings());

    const QPair<QString, QString> form = event.getAmqpContext();
    // An empty header table gives the hash sent with the message.
    const std::string hash = Amqp::Utils::getHash(amqp_empty_table);
    return publisher.publish(exchange.toStdString(), form.second, form.first.toStdString(), hash);
}
