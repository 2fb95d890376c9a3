/*
 * Sends one persistent message per call over a fresh connection. publish connects through Utils,
 * switches the channel to publisher confirms, sends the message with its hash header and waits for
 * the broker's verdict before closing again. waitForConfirm reads frames until an ack, a nack, a
 * close or the timeout, so publish reports true only for a confirmed message.
 */
#include "amqp/Publisher.h"

#include "amqp/Utils.h"

#include <QDebug>
#include <QElapsedTimer>

#include <sys/time.h>

namespace Amqp {

Publisher::Publisher(ConnectionParams p) : params(std::move(p)) {}

Publisher::~Publisher()
{
    // Closes a handle left open, as happens when connectToServer failed after creating it.
    if (connection)
        Utils::disconnectFromServer(connection, params.channel);
}

bool Publisher::publish(const std::string& exchange, const QString& body, const std::string& routingKey,
                        const std::string& hash)
{
    if (!Utils::connectToServer(connection, params))
        return false;
    // With publisher confirms the broker says when it has taken the message
    // (for a persistent message: written it); only then does it count as sent.
    amqp_confirm_select(connection, amqp_channel_t(params.channel));
    // Confirm mode is set per channel, and the channel is new on every call, so it is selected
    // each time.
    if (!Utils::getAndCheckRpcReply(connection, QStringLiteral("Selecting publisher confirms"))) {
        Utils::disconnectFromServer(connection, params.channel);
        return false;
    }

    amqp_table_entry_t header;
    // amqp_cstring_bytes wraps pointers without copying; hash and utf8 stay alive until
    // amqp_basic_publish has returned.
    header.key = amqp_cstring_bytes("hash");
    header.value.kind = AMQP_FIELD_KIND_UTF8;
    header.value.value.bytes = amqp_cstring_bytes(hash.c_str());

    amqp_basic_properties_t props;
    // Only fields named in _flags are sent, so the unset members of props are ignored.
    props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_HEADERS_FLAG;
    props.content_type = amqp_cstring_bytes("text/plain");
    props.delivery_mode = 2;
    props.headers.num_entries = 1;
    props.headers.entries = &header;

    const QByteArray utf8 = body.toUtf8();
    amqp_bytes_t bodyBytes;
    bodyBytes.len = size_t(utf8.size());
    bodyBytes.bytes = const_cast<char*>(utf8.constData());

    // The mandatory and immediate flags are both 0.
    const int status = amqp_basic_publish(connection, amqp_channel_t(params.channel), amqp_cstring_bytes(exchange.c_str()),
                                          amqp_cstring_bytes(routingKey.c_str()), 0, 0, &props, bodyBytes);
    bool confirmed = false;
    if (status != AMQP_STATUS_OK)
        qWarning() << "Publishing message failed: " << Utils::printStatus(status);
    else
        confirmed = waitForConfirm();

    Utils::disconnectFromServer(connection, params.channel);
    return confirmed;
}

bool Publisher::waitForConfirm()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The deadline covers the whole wait: each pass waits only for what remains. For example,
        // after 3250 ms the next wait is 6 s and 750000 µs.
        const qint64 left = ConfirmTimeoutMs - clock.elapsed();
        if (left <= 0) {
            qWarning() << "Publishing message failed: the broker did not confirm it within" << ConfirmTimeoutMs << "ms";
            return false;
        }
        timeval timeout{time_t(left / 1000), suseconds_t((left % 1000) * 1000)};
        amqp_frame_t frame;
        // A timeout comes back as a non-OK status and ends the wait with false.
        const int status = amqp_simple_wait_frame_noblock(connection, &frame, &timeout);
        if (status != AMQP_STATUS_OK) {
            qWarning() << "Publishing message failed: no confirmation from the broker: " << Utils::printStatus(status);
            return false;
        }
        // Content and heartbeat frames are skipped, as are methods other than those below.
        if (frame.frame_type != AMQP_FRAME_METHOD)
            continue;
        switch (frame.payload.method.id) {
        case AMQP_BASIC_ACK_METHOD:
            return true;
        case AMQP_BASIC_NACK_METHOD:
            qWarning() << "Publishing message failed: the broker refused it (basic.nack)";
            return false;
        case AMQP_CHANNEL_CLOSE_METHOD:
        case AMQP_CONNECTION_CLOSE_METHOD:
            qWarning() << "Publishing message failed: the broker closed the channel";
            return false;
        default:
            break;
        }
    }
}

} // namespace Amqp
