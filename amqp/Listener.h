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
    // Why handling failed; logged when the message is rejected.
    QString failureReason;
};

using MessageHandler =
    std::function<MessageHandlerResult(long long deliveryTag, const QByteArray& body, const std::string& hash)>;

// Consumes one or more queues and runs each message's handler (chosen by the
// consumer tag) on a pool of at most 8 threads. The listener thread alone talks
// to the broker: it polls every 100 ms, sends the acknowledgements and
// rejections collected since the last poll, and reconnects after any failure,
// pausing 10 s after each failed attempt.
//
// Under AckOnSuccess a message whose handler failed is rejected without
// requeue: left unacknowledged it would hold one of the eight prefetch places,
// and come back after every reconnect to fail again, until failures fill the
// window and nothing else is delivered.
//
// Locks: connectionMutex is held by listen() for its whole run and by quit();
// ackMutex guards pendingAcks, pendingRejects, generation and connected's
// switch to true and is only ever taken after connectionMutex; stopMutex
// guards needStop alone.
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
    // An acknowledgement or rejection belongs to the connection its message
    // came on: a tag of an earlier connection names another message (or none)
    // on the new one. False when the tag was dropped for that reason.
    bool settle(long long deliveryTag, quint64 connectionGeneration, bool accepted);

    amqp_connection_state_t connection = nullptr;
    ConnectionParams params;
    QList<long long> pendingAcks;
    QList<long long> pendingRejects;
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
