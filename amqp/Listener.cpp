/*
 * Runs an AMQP consumer in its own thread. A 100 ms timer calls listen, which connects and
 * declares the queues while disconnected; otherwise it sends pending acknowledgements and waits up
 * to 100 ms for one message. Each message runs its handler on a pool of eight threads, and its
 * result comes back through messageHandled. messageHandled only queues the tag under ackMutex;
 * listen sends it, so the connection is used only under connectionMutex. A generation number,
 * raised at each connect, keeps results from a lost connection off a new one.
 */
#include "amqp/Listener.h"

#include "amqp/Utils.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

namespace Amqp {

namespace {
// Each watcher stores, under this property name, the generation its message arrived on;
// messageHandled reads it back.
const char* const GenerationProperty = "amqpConnectionGeneration";
}

Listener::Listener(ConnectionParams p, AcknowlegeMode mode) : params(std::move(p)), ackMode(mode)
{
    // Eight pool threads match the prefetch of eight set in makeQueue, so every unacknowledged
    // delivery can run at once.
    pool.setMaxThreadCount(8);
}

Listener::~Listener()
{
    // Running handlers finish first; the connection is closed by quit().
    pool.waitForDone();
}

void Listener::addQueue(const QString& queue, const QString& exchange, const QString& routingKey)
{
    queues.append({queue.toStdString(), exchange.toStdString(), routingKey.toStdString()});
}

void Listener::addHandler(const QString& name, MessageHandler&& handler)
{
    handlers.insert(name, std::move(handler));
}

void Listener::stop()
{
    {
        QMutexLocker lock(&stopMutex);
        // needStop is set before quit, so a listen step that starts in between returns at once
        // instead of reconnecting.
        needStop = true;
    }
    quit();
    wait();
}

bool Listener::isNeedStop() const
{
    QMutexLocker lock(&stopMutex);
    return needStop;
}

void Listener::ack(long long deliveryTag)
{
    QMutexLocker lock(&ackMutex);
    pendingAcks.append(deliveryTag);
}

bool Listener::settle(long long deliveryTag, quint64 connectionGeneration, bool accepted)
{
    QMutexLocker lock(&ackMutex);
    // A delivery tag from an earlier connection means nothing on the current one, so it is
    // dropped. The broker delivers that message again, because it was never acknowledged on its
    // own connection.
    if (connectionGeneration != generation || !connected)
        return false;
    (accepted ? pendingAcks : pendingRejects).append(deliveryTag);
    return true;
}

void Listener::quit()
{
    // Taking connectionMutex waits for a running listen step to finish before the connection is
    // closed.
    QMutexLocker lock(&connectionMutex);
    if (connected)
        Utils::disconnectFromServer(connection, params.channel);
    {
        QMutexLocker ackLock(&ackMutex);
        connected = false;
    }
    QThread::quit();
}

void Listener::run()
{
    {
        QMutexLocker lock(&stopMutex);
        // Clearing the flag lets a stopped listener be started again.
        needStop = false;
    }
    QTimer timer;
    timer.setInterval(100);
    // The timer lives in this thread while the Listener object does not, so the direct connection
    // makes listen run here rather than in the owner's event loop.
    connect(&timer, &QTimer::timeout, this, &Listener::listen, Qt::DirectConnection);
    timer.start();
    exec();
    timer.stop();
}

bool Listener::makeQueue(const QueueDefenition& d)
{
    const amqp_channel_t channel = amqp_channel_t(params.channel);
    const QString name = QString::fromStdString(d.queue);
    amqp_queue_declare(connection, channel, amqp_cstring_bytes(d.queue.c_str()), 0, 1, 0, 0, amqp_empty_table);
    if (!Utils::getAndCheckRpcReply(connection, QStringLiteral("Declaring queue %1").arg(name)))
        return false;
    amqp_queue_bind(connection, channel, amqp_cstring_bytes(d.queue.c_str()), amqp_cstring_bytes(d.exchange.c_str()),
                    amqp_cstring_bytes(d.routingKey.c_str()), amqp_empty_table);
    if (!Utils::getAndCheckRpcReply(connection, QStringLiteral("Binding queue %1").arg(name)))
        return false;
    amqp_basic_qos(connection, channel, 0, 8, 0);
    if (!Utils::getAndCheckRpcReply(connection, QStringLiteral("Setting qos for queue %1").arg(name)))
        return false;
    // The routing key also serves as the consumer tag, which is how listen finds the handler for
    // each message; acknowledgement is manual.
    amqp_basic_consume(connection, channel, amqp_cstring_bytes(d.queue.c_str()),
                       amqp_cstring_bytes(d.routingKey.c_str()), 0, 0, 0, amqp_empty_table);
    return Utils::getAndCheckRpcReply(connection, QStringLiteral("Consuming in the queue %1").arg(name));
}

bool Listener::makeQueues()
{
    for (const QueueDefenition& d : qAsConst(queues)) {
        if (!makeQueue(d))
            return false;
    }
    return true;
}

void Listener::listen()
{
    QMutexLocker lock(&connectionMutex);
    if (isNeedStop())
        return;

    if (connected) {
        {
            // Acks and rejects gathered since the last step are sent first; rejects use requeue 0,
            // so those messages are not put back in the queue.
            QMutexLocker ackLock(&ackMutex);
            for (long long tag : qAsConst(pendingAcks))
                amqp_basic_ack(connection, amqp_channel_t(params.channel), uint64_t(tag), 0);
            pendingAcks.clear();
            for (long long tag : qAsConst(pendingRejects))
                amqp_basic_reject(connection, amqp_channel_t(params.channel), uint64_t(tag), 0);
            pendingRejects.clear();
        }
        amqp_maybe_release_buffers(connection);

        amqp_envelope_t envelope;
        timeval timeout{0, 100000};
        const amqp_rpc_reply_t reply = amqp_consume_message(connection, &envelope, &timeout, 0);
        if (reply.reply_type == AMQP_RESPONSE_NORMAL) {
            const QString tag = QString::fromUtf8(static_cast<const char*>(envelope.consumer_tag.bytes),
                                                  int(envelope.consumer_tag.len));
            auto handler = handlers.constFind(tag);
            // A message whose consumer tag has no handler is freed without being acked or
            // rejected.
            if (handler == handlers.constEnd()) {
                amqp_destroy_envelope(&envelope);
                return;
            }
            const QByteArray body(static_cast<const char*>(envelope.message.body.bytes),
                                  int(envelope.message.body.len));
            const long long deliveryTag = (long long)envelope.delivery_tag;
            amqp_table_t headers = amqp_empty_table;
            if (envelope.message.properties._flags & AMQP_BASIC_HEADERS_FLAG)
                headers = envelope.message.properties.headers;
            const std::string hash = Utils::getHash(headers);
            qDebug() << "Consumed message with tag " << tag << " delivery tag: " << deliveryTag
                     << " hash: " << QString::fromStdString(hash);

            auto* watcher = new QFutureWatcher<MessageHandlerResult>();
            {
                QMutexLocker ackLock(&ackMutex);
                watcher->setProperty(GenerationProperty, generation);
            }
            connect(watcher, &QFutureWatcher<MessageHandlerResult>::finished, this, &Listener::messageHandled);
            MessageHandler run = handler.value();
            watcher->setFuture(QtConcurrent::run(&pool, [run, deliveryTag, body, hash] {
                return run(deliveryTag, body, hash);
            }));
            // The body and hash were copied into the lambda, so the envelope can be freed before
            // the handler runs.
            amqp_destroy_envelope(&envelope);
            return;
        }

        // Only a library error carries a status; any other failed reply maps to 0 and is handled
        // as an unknown error.
        const int status = reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION ? reply.library_error : 0;
        if (status == AMQP_STATUS_TIMEOUT)
            return;
        qWarning() << Utils::printStatus(status);
        switch (status) {
        case AMQP_STATUS_SOCKET_ERROR: qInfo() << "Reconnect closed socket"; break;
        case AMQP_STATUS_CONNECTION_CLOSED: qInfo() << "Reconnect closed connection"; break;
        case AMQP_STATUS_UNEXPECTED_STATE: qInfo() << "Reconnect cause unexpected state"; break;
        default: qInfo() << "Reconnect with unknown error"; break;
        }
        {
            // Pending tags belong to the dropped connection, so they are discarded with it.
            QMutexLocker ackLock(&ackMutex);
            connected = false;
            pendingAcks.clear();
            pendingRejects.clear();
        }
        Utils::disconnectFromServer(connection, params.channel);
        return;
    }

    if (connection)
        Utils::disconnectFromServer(connection, params.channel);
    if (Utils::connectToServer(connection, params) && makeQueues()) {
        QMutexLocker ackLock(&ackMutex);
        connected = true;
        // The new generation makes settle refuse results from deliveries made on older
        // connections.
        ++generation;
        pendingAcks.clear();
        pendingRejects.clear();
        return;
    }
    // The pause below is at most 100 steps of 100 ms, about 10 seconds, with a stop check at each
    // step.
    qInfo() << "Trying reconnect to broker";
    // Sleep in short steps so that a stop request does not wait the whole pause.
    for (int i = 0; i < 100 && !isNeedStop(); ++i)
        QThread::msleep(100);
}

void Listener::messageHandled()
{
    auto* watcher = static_cast<QFutureWatcher<MessageHandlerResult>*>(sender());
    if (!watcher)
        return;
    const MessageHandlerResult result = watcher->result();
    const quint64 fromGeneration = watcher->property(GenerationProperty).toULongLong();
    qDebug() << "Message with delivery tag " << result.deliveryTag << " handled "
             << (result.success ? "successfully" : "unsuccess");
    // AckAfterHandling acks every result. AckOnSuccess acks successes and rejects failures, and it
    // logs a rejection only when settle accepted it. A result that neither branch covers is left
    // unsettled.
    if (ackMode == AckAfterHandling || (ackMode == AckOnSuccess && result.success)) {
        settle(result.deliveryTag, fromGeneration, true);
    } else if (ackMode == AckOnSuccess && settle(result.deliveryTag, fromGeneration, false)) {
        qWarning().noquote() << QStringLiteral("Message with delivery tag %1 rejected without requeue: %2")
                                    .arg(result.deliveryTag)
                                    .arg(result.failureReason.isEmpty() ? QStringLiteral("handling failed")
                                                                        : result.failureReason);
    }
    watcher->deleteLater();
}

} // namespace Amqp
