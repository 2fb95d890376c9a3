#pragma once

#include "amqp/ConnectionParams.h"

#include <amqp.h>

#include <QString>

#include <string>

namespace Amqp {

// Publishes one message on a connection of its own, opened and closed inside publish().
class Publisher
{
public:
    explicit Publisher(ConnectionParams params);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // True when librabbitmq accepted the message: persistent, "text/plain",
    // with the single header "hash".
    bool publish(const std::string& exchange, const QString& body, const std::string& routingKey,
                 const std::string& hash);

private:
    amqp_connection_state_t connection = nullptr;
    ConnectionParams params;
};

} // namespace Amqp
