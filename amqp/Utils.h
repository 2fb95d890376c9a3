#pragma once

#include "amqp/ConnectionParams.h"

#include <amqp.h>

#include <QString>

#include <string>

namespace Amqp {

// librabbitmq glue: opening and closing a logged-in channel, reply checks and
// texts, and the message hash. Diagnostics go through Qt's message functions.
class Utils
{
public:
    // Always leaves a new handle in `connection`, also when a later step fails.
    static bool connectToServer(amqp_connection_state_t& connection, const ConnectionParams& params);
    // Closes channel and connection and destroys the handle; `connection` is null afterwards.
    static void disconnectFromServer(amqp_connection_state_t& connection, int channel);
    static bool getAndCheckRpcReply(amqp_connection_state_t connection, const QString& context);
    static QString printReplyError(const amqp_rpc_reply_t& reply);
    static QString printStatus(int status);
    // The "hash" header's text, or a new random UUID as 32 hexadecimal digits.
    static std::string getHash(amqp_table_t headers);

    // Every wait on the broker is bounded: connecting, the handshake and each RPC.
    static constexpr int ConnectTimeoutMs = 10000;
    static constexpr int RpcTimeoutMs = 10000;
};

} // namespace Amqp
