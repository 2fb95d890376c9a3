#pragma once

#include "amqp/ConnectionParams.h"
#include "amqp/Listener.h"

#include <amqp.h>

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

// The tests' own side of the broker: a plain librabbitmq client that sets up
// exchanges and queues, publishes commands and reads what the server sent.
// It knows the private node that scripts/mqctl.sh runs (QV_MQ_PORT, QV_MQ_USER,
// QV_MQ_PASSWORD, defaults 56720, qvtest, qvtest-pass).
// Stops the listener's thread before the object goes, also when a test ends early.
struct ListenerStopper {
    void operator()(Amqp::Listener* listener) const
    {
        listener->stop();
        delete listener;
    }
};
using TestListener = std::unique_ptr<Amqp::Listener, ListenerStopper>;

class BrokerTestClient
{
public:
    struct Received {
        bool ok = false;
        QByteArray body;
        QString routingKey;
        QString contentType;
        int deliveryMode = 0;
        QMap<QString, QString> headers; // long-string headers
        int headerCount = 0;
        quint64 flags = 0;
    };

    BrokerTestClient();
    ~BrokerTestClient();

    static Amqp::ConnectionParams params();
    bool isOpen() const { return m_conn != nullptr; }

    bool declareExchange(const QString& name, const QString& type = "direct");
    bool deleteExchange(const QString& name);
    // A fresh, server-owned queue bound to exchange/key.
    bool declareBoundQueue(const QString& queue, const QString& exchange, const QString& key);
    bool deleteQueue(const QString& name);
    bool purgeQueue(const QString& name);
    // A started listener that acknowledges on success and consumes `queue`
    // (deleted first, so it starts empty) bound to `exchange` (declared here)
    // with `key`, which also names the handler. Null when the queue was not
    // set up within timeoutMs.
    TestListener startListener(const QString& exchange, const QString& queue, const QString& key,
                               Amqp::MessageHandler handler, int timeoutMs = 20000);
    bool publish(const QString& exchange, const QString& key, const QByteArray& body, const QString& hash = QString());
    // basic.get with auto-ack, polled up to timeoutMs.
    Received get(const QString& queue, int timeoutMs = 10000);
    // Ready messages of the queue (passive declare), -1 on failure.
    int readyCount(const QString& queue);

    // No message of the queue is waiting or handed out unacknowledged.
    bool isDrained(const QString& queue);

    // rabbitmqctl against the private node through scripts/mqctl.sh.
    static bool ctl(const QStringList& arguments, QString* output = nullptr);
    // messages_unacknowledged of a queue, -1 on failure.
    static int unackedCount(const QString& queue);

private:
    bool rpcOk(const char* what);
    amqp_connection_state_t m_conn = nullptr;
};
