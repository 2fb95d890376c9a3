/*
 * Gives tests a plain librabbitmq client on one connection, opened in the constructor and closed
 * in the destructor, that works only on channel 1. The declare, delete, purge and bind calls each
 * issue one synchronous method and report success through rpcOk, which reads that call's reply.
 * publish and get send and poll messages directly. Unacknowledged counts come instead from
 * rabbitmqctl run through scripts/mqctl.sh, which is also how tests stop and start the broker.
 * startListener combines both: it declares the exchange over AMQP, then polls rabbitmqctl until
 * the listener's queue is visible.
 */
#include "BrokerTestClient.h"

#include "amqp/Utils.h"

#include <amqp_tcp_socket.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QDebug>

#ifndef QV_SOURCE_ROOT
#error QV_SOURCE_ROOT must name the repository
#endif

namespace {
// An empty variable counts as unset and yields the fallback.
QString env(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}
} // namespace

Amqp::ConnectionParams BrokerTestClient::params()
{
    Amqp::ConnectionParams p;
    p.host = "127.0.0.1";
    // A non-numeric QV_MQ_PORT turns into port 0.
    p.port = env("QV_MQ_PORT", "56720").toInt();
    // Every call in this file hard-codes channel 1, so this value must stay 1.
    p.channel = 1;
    p.url = "/";
    p.user = env("QV_MQ_USER", "qvtest");
    p.password = env("QV_MQ_PASSWORD", "qvtest-pass");
    return p;
}

BrokerTestClient::BrokerTestClient()
{
    // A failed connect may still leave an allocated connection; it is destroyed here so that
    // isOpen reports false.
    if (!Amqp::Utils::connectToServer(m_conn, params())) {
        if (m_conn)
            amqp_destroy_connection(m_conn);
        m_conn = nullptr;
    }
}

BrokerTestClient::~BrokerTestClient()
{
    if (m_conn)
        Amqp::Utils::disconnectFromServer(m_conn, 1);
}

// Must follow a synchronous call on m_conn: it reads that call's reply, and logs any error under
// the given method name.
bool BrokerTestClient::rpcOk(const char* what)
{
    const amqp_rpc_reply_t r = amqp_get_rpc_reply(m_conn);
    if (r.reply_type == AMQP_RESPONSE_NORMAL)
        return true;
    qWarning() << "broker test client:" << what << Amqp::Utils::printReplyError(r);
    return false;
}

bool BrokerTestClient::declareExchange(const QString& name, const QString& type)
{
    const QByteArray n = name.toUtf8(), t = type.toUtf8();
    // The flags are passive 0, durable 1, auto-delete 0 and internal 0, so repeated declares of
    // the same durable exchange succeed.
    amqp_exchange_declare(m_conn, 1, amqp_cstring_bytes(n.constData()), amqp_cstring_bytes(t.constData()), 0, 1, 0, 0,
                          amqp_empty_table);
    return rpcOk("exchange.declare");
}

bool BrokerTestClient::deleteExchange(const QString& name)
{
    const QByteArray n = name.toUtf8();
    amqp_exchange_delete(m_conn, 1, amqp_cstring_bytes(n.constData()), 0);
    return rpcOk("exchange.delete");
}

bool BrokerTestClient::declareBoundQueue(const QString& queue, const QString& exchange, const QString& key)
{
    const QByteArray q = queue.toUtf8(), e = exchange.toUtf8(), k = key.toUtf8();
    amqp_queue_declare(m_conn, 1, amqp_cstring_bytes(q.constData()), 0, 1, 0, 0, amqp_empty_table);
    if (!rpcOk("queue.declare"))
        return false;
    // A durable queue survives earlier runs, so it is purged before binding to start empty.
    amqp_queue_purge(m_conn, 1, amqp_cstring_bytes(q.constData()));
    if (!rpcOk("queue.purge"))
        return false;
    amqp_queue_bind(m_conn, 1, amqp_cstring_bytes(q.constData()), amqp_cstring_bytes(e.constData()),
                    amqp_cstring_bytes(k.constData()), amqp_empty_table);
    return rpcOk("queue.bind");
}

bool BrokerTestClient::deleteQueue(const QString& name)
{
    const QByteArray q = name.toUtf8();
    // The two zeros delete the queue even if it has consumers or still holds messages.
    amqp_queue_delete(m_conn, 1, amqp_cstring_bytes(q.constData()), 0, 0);
    return rpcOk("queue.delete");
}

bool BrokerTestClient::purgeQueue(const QString& name)
{
    const QByteArray q = name.toUtf8();
    amqp_queue_purge(m_conn, 1, amqp_cstring_bytes(q.constData()));
    return rpcOk("queue.purge");
}

bool BrokerTestClient::publish(const QString& exchange, const QString& key, const QByteArray& body, const QString& hash)
{
    const QByteArray e = exchange.toUtf8(), k = key.toUtf8(), h = hash.toUtf8();
    amqp_basic_properties_t props;
    // Only fields named in _flags are read, so the rest of props may stay uninitialised; delivery
    // mode 2 makes the message persistent.
    props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
    props.delivery_mode = 2;
    // The header entry and the bytes of h stay alive on the stack until amqp_basic_publish
    // returns.
    amqp_table_entry_t entry;
    if (!hash.isEmpty()) {
        entry.key = amqp_cstring_bytes("hash");
        entry.value.kind = AMQP_FIELD_KIND_UTF8;
        entry.value.value.bytes = amqp_cstring_bytes(h.constData());
        props._flags |= AMQP_BASIC_HEADERS_FLAG;
        props.headers.num_entries = 1;
        props.headers.entries = &entry;
    }
    amqp_bytes_t b;
    b.len = size_t(body.size());
    b.bytes = const_cast<char*>(body.constData());
    // Success means only that the frames were sent; the broker does not confirm the publish here.
    return amqp_basic_publish(m_conn, 1, amqp_cstring_bytes(e.constData()), amqp_cstring_bytes(k.constData()), 0, 0,
                              &props, b) == AMQP_STATUS_OK;
}

TestListener BrokerTestClient::startListener(const QString& exchange, const QString& queue, const QString& key,
                                             Amqp::MessageHandler handler, int timeoutMs)
{
    if (!declareExchange(exchange))
        return nullptr;
    // The result is ignored because the queue may not exist yet.
    deleteQueue(queue);
    TestListener listener(new Amqp::Listener(params(), Amqp::Listener::AckOnSuccess));
    listener->addQueue(queue, exchange, key);
    listener->addHandler(key, std::move(handler));
    listener->start();
    QElapsedTimer clock;
    clock.start();
    // unackedCount returns -1 while the queue is not yet listed, so this loop also waits until the
    // listener has declared it. For example, -1 keeps polling every 100 ms and 0 returns the
    // listener.
    while (unackedCount(queue) != 0) {
        if (clock.elapsed() > timeoutMs)
            return nullptr;
        QThread::msleep(100);
    }
    return listener;
}

BrokerTestClient::Received BrokerTestClient::get(const QString& queue, int timeoutMs)
{
    Received out;
    const QByteArray q = queue.toUtf8();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Frees the reply memory of the previous poll before the next basic.get.
        amqp_maybe_release_buffers(m_conn);
        // The final 1 asks for auto-acknowledgement, so a message read here is gone from the
        // queue.
        const amqp_rpc_reply_t reply = amqp_basic_get(m_conn, 1, amqp_cstring_bytes(q.constData()), 1);
        if (reply.reply_type != AMQP_RESPONSE_NORMAL)
            return out;
        // An empty queue is polled again after 50 ms until timeoutMs runs out; ok then stays
        // false.
        if (reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) {
            QThread::msleep(50);
            continue;
        }
        const auto* ok = static_cast<amqp_basic_get_ok_t*>(reply.reply.decoded);
        out.routingKey = QString::fromUtf8(static_cast<const char*>(ok->routing_key.bytes), int(ok->routing_key.len));
        amqp_message_t message;
        if (amqp_read_message(m_conn, 1, &message, 0).reply_type != AMQP_RESPONSE_NORMAL)
            return out;
        out.ok = true;
        out.body = QByteArray(static_cast<const char*>(message.body.bytes), int(message.body.len));
        const amqp_basic_properties_t& p = message.properties;
        out.flags = p._flags;
        if (p._flags & AMQP_BASIC_CONTENT_TYPE_FLAG)
            out.contentType = QString::fromUtf8(static_cast<const char*>(p.content_type.bytes), int(p.content_type.len));
        if (p._flags & AMQP_BASIC_DELIVERY_MODE_FLAG)
            out.deliveryMode = p.delivery_mode;
        if (p._flags & AMQP_BASIC_HEADERS_FLAG) {
            // headerCount counts every header, while the map below keeps only the long-string
            // ones.
            out.headerCount = p.headers.num_entries;
            for (int i = 0; i < p.headers.num_entries; ++i) {
                const amqp_table_entry_t& e = p.headers.entries[i];
                if (e.value.kind == AMQP_FIELD_KIND_UTF8)
                    out.headers.insert(QString::fromUtf8(static_cast<const char*>(e.key.bytes), int(e.key.len)),
                                       QString::fromUtf8(static_cast<const char*>(e.value.value.bytes.bytes),
                                                         int(e.value.value.bytes.len)));
            }
        }
        // Everything needed has already been copied into Qt types, so the library's message can be
        // freed.
        amqp_destroy_message(&message);
        return out;
    }
    return out;
}

int BrokerTestClient::readyCount(const QString& queue)
{
    const QByteArray q = queue.toUtf8();
    amqp_queue_declare_ok_t* ok =
        amqp_queue_declare(m_conn, 1, amqp_cstring_bytes(q.constData()), 1, 0, 0, 0, amqp_empty_table);
    if (!rpcOk("queue.declare passive") || !ok)
        return -1;
    return int(ok->message_count);
}

bool BrokerTestClient::isDrained(const QString& queue)
{
    return readyCount(queue) == 0 && unackedCount(queue) == 0;
}

bool BrokerTestClient::ctl(const QStringList& arguments, QString* output)
{
    QProcess p;
    // Runs the script's ctl mode with the given rabbitmqctl arguments, waiting up to two minutes.
    p.start("bash", QStringList{QStringLiteral(QV_SOURCE_ROOT "/scripts/mqctl.sh"), "ctl"} + arguments);
    if (!p.waitForFinished(120000))
        return false;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitCode() == 0;
}

int BrokerTestClient::unackedCount(const QString& queue)
{
    QString out;
    // The quiet, headerless listing gives one "name count" pair per line.
    if (!ctl({"list_queues", "-q", "--no-table-headers", "name", "messages_unacknowledged"}, &out))
        return -1;
    for (const QString& line : out.split('\n')) {
        const QStringList parts = line.split(QRegExp("\\s+"), Qt::SkipEmptyParts);
        // Only an exact name match counts; a queue missing from the list gives -1, as a failed run
        // does.
        if (parts.size() == 2 && parts.at(0) == queue)
            return parts.at(1).toInt();
    }
    return -1;
}
