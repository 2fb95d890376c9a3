#include "amqp/Publisher.h"

#include "amqp/Utils.h"

#include <QDebug>

namespace Amqp {

Publisher::Publisher(ConnectionParams p) : params(std::move(p)) {}

Publisher::~Publisher()
{
    if (connection)
        Utils::disconnectFromServer(connection, params.channel);
}

bool Publisher::publish(const std::string& exchange, const QString& body, const std::string& routingKey,
                        const std::string& hash)
{
    if (!Utils::connectToServer(connection, params))
        return false;

    amqp_table_entry_t header;
    header.key = amqp_cstring_bytes("hash");
    header.value.kind = AMQP_FIELD_KIND_UTF8;
    header.value.value.bytes = amqp_cstring_bytes(hash.c_str());

    amqp_basic_properties_t props;
    props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_HEADERS_FLAG;
    props.content_type = amqp_cstring_bytes("text/plain");
    props.delivery_mode = 2;
    props.headers.num_entries = 1;
    props.headers.entries = &header;

    const QByteArray utf8 = body.toUtf8();
    amqp_bytes_t bodyBytes;
    bodyBytes.len = size_t(utf8.size());
    bodyBytes.bytes = const_cast<char*>(utf8.constData());

    const int status = amqp_basic_publish(connection, amqp_channel_t(params.channel), amqp_cstring_bytes(exchange.c_str()),
                                          amqp_cstring_bytes(routingKey.c_str()), 0, 0, &props, bodyBytes);
    if (status != AMQP_STATUS_OK)
        qWarning() << "Publishing message failed: " << Utils::printStatus(status);

    Utils::disconnectFromServer(connection, params.channel);
    return status == AMQP_STATUS_OK;
}

} // namespace Amqp
