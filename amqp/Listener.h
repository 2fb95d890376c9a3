#pragma once

#include "amqp/ConnectionParams.h"

#include <amqp.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QVector>

#include <functional>
#include <string>

namespace Amqp {

struct MessageHandlerResult {
    long long deliveryTag = 0;
    bool success = false;
};

using MessageHandler =
    std::function<MessageHandlerResult(long long deliveryTag, const QByteArray& body, const std::string& hash)>;

// Consumes one or more queues and runs each message's handler (chosen by the
// consumer tag) on a pool of at most 8 threads. The listener thread alone talks
// to the broker: it polls every 100 ms, sends the acknowledgements collected
// since the last poll, and reconnects after any failure, pausing 10 s after
// each failed attempt.
//
// Locks: connectionMutex is held by listen() for its whole run and by quit();
// ackMutex guards pendingAcks, generation and connected's switch to true and
// is only ever taken after connectionMutex; stopMutex guards needStop alone.
class Listener : public QThread
{
    Q_OBJECT
public:
    struct QueueDefenition {
        std::string queue;
        std::string exchange;
        std::string routingKey; // also the consumer tag and the handler's name
    };
    enum AcknowlegeMode : unsigned char { AckAfterHandling = 1, AckOnSuccess = 2 };

    Listener(ConnectionParams params, AcknowlegeMode mode);
    ~Listener() override;

    // Before start() only.
    void addQueue(const QString& queue, const QString& exchange, const QString& routingKey);
    void addHandler(const QString& name, MessageHandler&& handler);

    // Closes the connection and waits for the thread to end.
    void stop();
    bool isNeedStop() const;
    // Queues an acknowledgement for the listener thread to send.
    void ack(long long deliveryTag);

    bool makeQueue(const QueueDefenition& definition);
    bool makeQueues();

public slots:
    void quit();

protected:
    void run() override;

private slots:
    void listen();
    void messageHandled();

private:
    // An acknowledgement belongs to the connection its message came on: a tag
    // of an earlier connection names another message (or none) on the new one.
    void ack(long long deliveryTag, quint64 connectionGeneration);

    amqp_connection_state_t connection = nullptr;
    ConnectionParams params;
    QList<long long> pendingAcks;
    QVector<QueueDefenition> queues;
    QMap<QString, MessageHandler> handlers;
    QMutex ackMutex;
    QMutex connectionMutex;
    mutable QMutex stopMutex;
    bool needStop = false;
    bool connected = false;
    quint64 generation = 0;
    AcknowlegeMode ackMode;
    QThreadPool pool;
};

} // namespace Amqp
