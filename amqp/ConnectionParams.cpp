/*
 * Copies the six broker values from the ExchangeSettings singleton into a new ConnectionParams at
 * each call, so the result reflects the settings at that moment.
 */
#include "amqp/ConnectionParams.h"

#include "settings/ExchangeSettings.h"

namespace Amqp {

ConnectionParams ConnectionParams::fromSettings()
{
    const ExchangeSettings* settings = ExchangeSettings::instance();
    ConnectionParams params;
    params.host = settings->exchangeHost();
    params.port = settings->exchangePort();
    params.channel = settings->exchangeChannel();
    params.url = settings->exchangeUrl();
    params.user = settings->exchangeUser();
    params.password = settings->exchangePassword();
    return params;
}

} // namespace Amqp
