/*
 * Wraps the librabbitmq calls used around each connection. connectToServer opens a socket, logs in
 * and opens one channel, with each step bounded by a timeout, and disconnectFromServer undoes all
 * of it. Reply and status codes become readable texts for the logs, and getHash pulls the message
 * hash from the headers. A failure is logged with qCritical and reported as false, and the caller
 * holds the handle either way.
 */
#include "amqp/Utils.h"

#include <amqp_tcp_socket.h>

#include <QDebug>
#include <QUuid>

#include <sys/time.h>

namespace Amqp {

namespace {

timeval toTimeval(int ms)
{
    timeval tv;
    // Splits milliseconds into seconds and microseconds: 10000 gives 10 s and 0 µs, and 1500 gives
    // 1 s and 500000 µs.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

QString bytesToString(amqp_bytes_t bytes)
{
    // AMQP byte strings carry a length and no terminating zero, so the length is passed
    // explicitly.
    return QString::fromUtf8(static_cast<const char*>(bytes.bytes), int(bytes.len));
}

} // namespace

bool Utils::connectToServer(amqp_connection_state_t& connection, const ConnectionParams& params)
{
    // The handle is stored before any step can fail, so the caller must pass it to
    // disconnectFromServer on failure too.
    connection = amqp_new_connection();
    // The socket belongs to the connection and is freed along with it.
    amqp_socket_t* socket = amqp_tcp_socket_new(connection);
    if (!socket) {
        qCritical() << "Creating TCP socket failed";
        return false;
    }
    timeval connectTimeout = toTimeval(ConnectTimeoutMs);
    // Connecting gives up after ConnectTimeoutMs instead of blocking on an unreachable host.
    if (amqp_socket_open_noblock(socket, params.host.toLocal8Bit().constData(), params.port, &connectTimeout) != 0) {
        qCritical() << "Opening TCP socket failed";
        return false;
    }
    timeval rpcTimeout = toTimeval(RpcTimeoutMs);
    // Set before login, so the handshake and every later RPC, the channel open included, are
    // bounded.
    amqp_set_handshake_timeout(connection, &rpcTimeout);
    amqp_set_rpc_timeout(connection, &rpcTimeout);

    const QByteArray vhost = params.url.toUtf8();
    const QByteArray user = params.user.toUtf8();
    const QByteArray password = params.password.toUtf8();
    // The virtual host is taken from params.url. The numbers are amqp_login's channel maximum,
    // frame maximum in bytes and heartbeat interval in seconds; PLAIN sends the user and password.
    const amqp_rpc_reply_t login = amqp_login(connection, vhost.constData(), 2047, 131072, 120,
                                              AMQP_SASL_METHOD_PLAIN, user.constData(), password.constData());
    if (login.reply_type != AMQP_RESPONSE_NORMAL) {
        qCritical() << "Rabbit login failed: " << printReplyError(login);
        return false;
    }
    amqp_channel_open(connection, amqp_channel_t(params.channel));
    // amqp_channel_open gives no status of its own; the outcome is read from the last RPC reply.
    const amqp_rpc_reply_t open = amqp_get_rpc_reply(connection);
    if (open.reply_type != AMQP_RESPONSE_NORMAL) {
        qCritical() << "Open channel failed: " << printReplyError(open);
        return false;
    }
    return true;
}

void Utils::disconnectFromServer(amqp_connection_state_t& connection, int channel)
{
    // A null handle, for instance after an earlier disconnect, is left alone.
    if (!connection)
        return;
    // Replies are logged but do not stop the teardown, so the handle is destroyed even when the
    // broker is gone.
    amqp_channel_close(connection, amqp_channel_t(channel), AMQP_REPLY_SUCCESS);
    getAndCheckRpcReply(connection, QStringLiteral("Closing channel"));
    amqp_connection_close(connection, AMQP_REPLY_SUCCESS);
    getAndCheckRpcReply(connection, QStringLiteral("Closing connection"));
    amqp_destroy_connection(connection);
    connection = nullptr;
}

bool Utils::getAndCheckRpcReply(amqp_connection_state_t connection, const QString& context)
{
    const amqp_rpc_reply_t reply = amqp_get_rpc_reply(connection);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL)
        return true;
    // An empty context checks quietly, without logging.
    if (!context.isEmpty())
        qCritical() << context + QStringLiteral(" failed: ") + printReplyError(reply);
    return false;
}

QString Utils::printReplyError(const amqp_rpc_reply_t& reply)
{
    switch (reply.reply_type) {
    case AMQP_RESPONSE_NONE:
        return QStringLiteral("Missing RPC reply type");
    case AMQP_RESPONSE_NORMAL:
        return QString();
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        return QString::fromUtf8(amqp_error_string2(reply.library_error));
    case AMQP_RESPONSE_SERVER_EXCEPTION:
        switch (reply.reply.id) {
        case AMQP_CONNECTION_CLOSE_METHOD: {
            // decoded may be null, in which case code 0 and an empty message are shown.
            const auto* m = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
            return QStringLiteral("Server connection error %1, message: %2")
                .arg(m ? m->reply_code : 0)
                .arg(m ? bytesToString(m->reply_text) : QString());
        }
        case AMQP_CHANNEL_CLOSE_METHOD: {
            const auto* m = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
            return QStringLiteral("Server channel error %1, message: %2")
                .arg(m ? m->reply_code : 0)
                .arg(m ? bytesToString(m->reply_text) : QString());
        }
        default:
            // The method id is printed in hexadecimal without padding, so 255 would read ff.
            return QStringLiteral("Unknown server error, method id %1").arg(reply.reply.id, 0, 16);
        }
    }
    // Unknown reply types give an empty text, as a normal reply does.
    return QString();
}

QString Utils::printStatus(int status)
{
    // These are librabbitmq status codes. A code not listed gives an empty string, so the log
    // shows no text for it.
    switch (status) {
    case 0: return QStringLiteral("Operation successful");
    case -1: return QStringLiteral("Memory allocation failed");
    case -2: return QStringLiteral("Incorrect or corrupt data was received from the broker");
    case -3: return QStringLiteral("An unknown AMQP class was received");
    case -4: return QStringLiteral("An unknown AMQP method was received");
    case -5: return QStringLiteral("Unable to resolve the hostname");
    case -6: return QStringLiteral("The broker advertised an incompaible AMQP version");
    case -7: return QStringLiteral("The connection to the broker has been closed");
    case -8: return QStringLiteral("Malformed AMQP URL");
    case -9: return QStringLiteral("A socket error occurred");
    case -10: return QStringLiteral("An invalid parameter was passed into the function");
    case -11:
        return QStringLiteral(
            "The amqp_table_t object cannot be serialized because the output buffer is too small");
    case -12: return QStringLiteral("The wrong method was received");
    case -13: return QStringLiteral("Operation timed out");
    case -14: return QStringLiteral("The underlying system timer facility failed");
    case -15: return QStringLiteral("Timed out waiting for heartbeat");
    case -16: return QStringLiteral("Unexpected protocol state");
    case -17: return QStringLiteral("Underlying socket is closed");
    case -18: return QStringLiteral("Underlying socket is already open");
    case -19: return QStringLiteral("Broker does not support the requested SASL mechanism");
    case -20: return QStringLiteral("Parameter is unsupported in this version");
    case -21:
    case -258:
    case -517: return QStringLiteral("Internal value");
    case -256: return QStringLiteral("A generic TCP error occurred");
    case -257: return QStringLiteral("An error occurred trying to initialize the socket library");
    case -512: return QStringLiteral("A generic SSL error occurred");
    case -513: return QStringLiteral("SSL validation of hostname against peer certificate failed");
    case -514: return QStringLiteral("SSL validation of peer certificate failed");
    case -515: return QStringLiteral("SSL handshake failed");
    case -516: return QStringLiteral("SSL setting engine failed");
    default: return QString();
    }
}

std::string Utils::getHash(amqp_table_t headers)
{
    for (int i = 0; i < headers.num_entries; ++i) {
        const amqp_table_entry_t& entry = headers.entries[i];
        // Keys must match exactly: "Hash" or "hashes" are skipped.
        if (entry.key.len != 4 || memcmp(entry.key.bytes, "hash", 4) != 0)
            continue;
        // Only a long string is text; a "hash" of any other kind is passed over.
        if (entry.value.kind != AMQP_FIELD_KIND_UTF8)
            continue;
        // The first "hash" entry of text kind wins. Its bytes are copied, so the result does not
        // depend on the table's memory.
        return std::string(static_cast<const char*>(entry.value.value.bytes.bytes), entry.value.value.bytes.len);
    }
    // Without a usable header every call makes a new random value, so two deliveries of the same
    // message then carry different hashes.
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

} // namespace Amqp
