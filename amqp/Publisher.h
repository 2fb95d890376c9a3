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

    // True when the broker confirmed the message (basic.ack within
    // ConfirmTimeoutMs): persistent, "text/plain", with the single header
    // "hash". A refusal, a lost connection or no answer gives false, and the
    // event is tried again.
    bool publish(const std::string& exchange, const QString& body, const std::string& routingKey,
                 const std::string& hash);

    static constexpr int ConfirmTimeoutMs = 10000;

private:
    bool waitForConfirm();

    amqp_connection_state_t connection = nullptr;
    ConnectionParams params;
};

} // namespace Amqp
