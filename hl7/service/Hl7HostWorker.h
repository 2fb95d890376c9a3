#pragma once

#include "hl7/model/HL7Converter.h"
#include "hl7/model/MSA.h"
#include "hl7/model/OrderMessage.h"
#include "hl7/service/Hl7Connection.h"
#include "hl7/service/Hl7Event.h"
#include "hl7/service/Hl7Order.h"
#include "hl7/service/Hl7Server.h"
#include "settings/Hl7Host.h"

#include <QObject>
#include <QSharedPointer>
#include <QTimer>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SqlConnection;
class ScheduledProceduresWorklist;

namespace hl7 {
using MsgPtr = std::shared_ptr<Message>;
}

// Serves one configured HL7 link on a thread of its own: the outgoing
// connection of a client link or the listener of a server link, the retry of
// a lost client connection, the poll that sends the outgoing queue, and the
// handling of every received message. Driven by the manager through the
// control events `startEvent` and `stopEvent`.
//
// `m_connectionsMutex` guards `m_connections` and the state `isRunning`
// reads, because the manager's thread calls `isRunning`. `m_host` never
// changes, so `createMessage` may read it and use the converter from the
// manager's thread.
class Hl7HostWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int startEvent = 1001;
    static constexpr int stopEvent = 1002;

    explicit Hl7HostWorker(const Hl7Host& host);
    ~Hl7HostWorker() override;

    void stop();
    // Encodes an answer and writes it to the connection whose message is
    // being handled, and to no other; `id` is its send-queue row, or -1.
    void sendMessage(qint64 id, hl7::MsgPtr message);
    // Stores an answer in the send queue, then writes it as above.
    void sendMessage(hl7::MsgPtr message, QSharedPointer<SqlConnection> connection);
    // What a link makes of one order event offered to it.
    enum class Offer {
        Taken,     // its status message is queued, or it needs none
        NotServed, // the link sends nothing for that order
        Later,     // the event must wait (deferred, or the queue was not written)
    };
    // Whether this link may send status messages for that order at all: it
    // lists the order's sender and sends general-order status messages. What
    // the order's message is decides the rest.
    bool maySend(const hl7::DAO::Order& order) const;
    // Queues the status message of one order event for this link.
    Offer createMessage(const hl7::DAO::Event& event, const hl7::DAO::Order& order, const QString& studyUid,
                       const QString& startDateTime, unsigned long long stepId,
                       QSharedPointer<SqlConnection> connection);

    bool isRunning() const;
    // New rows wait in the send queue: looks at it now rather than at the
    // next poll. Called on the worker's thread.
    void sendQueued();
    int id() const { return m_host.id(); }
    Hl7Host config() const { return m_host; }

signals:
    void closeAll();
    void stoped();
    // After each start: a server link listens on its port now, or the log
    // has named the port it could not open.
    void startAttempted();

public slots:
    void start();

private slots:
    void addConnection(Hl7ConnectionPtr connection);
    void handleMessage(QByteArray data);
    void removeConnection();
    void furtherConnectionOpen();
    void sendedMsg(qint64 id);

protected:
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void openLink();
    void handleNewOrder(std::shared_ptr<hl7::OrderMessage> message, const QString& receivedAt);
    void handleCancelOrder(std::shared_ptr<hl7::OrderMessage> message);
    void handleDiscontinueOrder(std::shared_ptr<hl7::OrderMessage> message);
    hl7::MsgPtr orderAccepted(const std::shared_ptr<hl7::OrderMessage>& message, const hl7::DAO::Order& order,
                              const ScheduledProceduresWorklist& entry) const;
    // The first value in which a new order differs from the active order
    // with its placer number; empty when it is that order sent again.
    QString changedContent(const hl7::DAO::Order& first, const ScheduledProceduresWorklist& firstEntry,
                           const ScheduledProceduresWorklist& again) const;
    void answerRepeatedOrder(const std::shared_ptr<hl7::OrderMessage>& message, const hl7::DAO::Order& first,
                             const ScheduledProceduresWorklist& entry);
    struct EndOfOrder;
    void endOrder(std::shared_ptr<hl7::OrderMessage> message, const EndOfOrder& kind);
    void attachConnection(const Hl7ConnectionPtr& connection);
    void emitStopedOnce();
    void pollSendQueue();
    // Writes a status message from the queue (claimed for this link) on that
    // connection and waits for its answer; false when it could not go.
    bool deliverStatus(qint64 id, const hl7::MsgPtr& message, int attempts, Hl7Connection* connection);
    // Open connections that carry no status message waiting for its answer,
    // in the order they should take one, and how many carry one.
    std::vector<Hl7Connection*> idleConnections() const;
    int busyConnections() const;
    // A client link's further connections to the peer it reached first.
    void openFurtherConnections(int count);
    void closeIdleConnections();
    // Polls the queue in `ms` unless a poll comes sooner anyway.
    void wakeIn(qint64 ms);
    static std::chrono::seconds answerTimeout();
    // An acknowledgement from the peer of a status message sent earlier.
    void takeAnswer(const hl7::MSA& msa, const Hl7Connection* from);
    // Counts the failed attempt in the row and sets when it goes again.
    void sendAgainLater(qint64 id, int attempts, const QString& why);
    void reportLongWait(qint64 id, const QString& destination, qint64 queuedAt, qint64 now);
    bool fromListedSender(const hl7::MsgPtr& message, const std::shared_ptr<hl7::MessageACK>& ack) const;
    void rejectUnlistedSender(const QByteArray& data, const hl7::MsgPtr& message,
                              const std::shared_ptr<hl7::MessageACK>& ack);

    Hl7Host m_host;
    std::shared_ptr<HL7Converter> m_converter;
    Hl7Server m_server;
    std::list<Hl7ConnectionPtr> m_connections;
    int m_reconnectTimerId = 0;
    int m_sendTimerId = 0;
    int m_claimTimerId = 0;
    QTimer m_wakeTimer;
    bool m_stoppedEmitted = false;
    bool m_stopping = false;
    mutable std::mutex m_connectionsMutex;
    int m_workerSerial;
    // The connection whose message is being handled: answers to it go back
    // on that connection only, not to every peer of the link.
    Hl7Connection* m_replyTo = nullptr;
    // Answers (queue rows) written but not yet reported as written, with the
    // connection that asked. An answer row found by the poll and not listed
    // here lost its connection and is dropped: the sender resends.
    std::unordered_map<qint64, Hl7Connection*> m_inFlight;
    // Status messages (queue rows) written and waiting for the peer's
    // acknowledgement; each row is out at most once at a time.
    struct Delivery
    {
        QByteArray controlId;
        Hl7Connection* connection;
        std::chrono::steady_clock::time_point deadline;
        int attempts; // failed attempts before this one
    };
    std::unordered_map<qint64, Delivery> m_awaitingAnswer;
    // When each order with a message in the queue last had one sent, by a
    // count of sends: orders take the connections in turn.
    std::unordered_map<quint64, quint64> m_servedAt;
    quint64 m_serveSerial = 0;
    // Whose claim this link puts on the queue rows it works on.
    QString m_claimOwner;
    // A client link's peer as its first connection reached it (one of the
    // fail-over hosts); further connections go there too.
    QString m_peerHost;
    // When each connection of a client link last carried a status message or
    // its answer; an extra one unused for a while is closed.
    std::unordered_map<const Hl7Connection*, std::chrono::steady_clock::time_point> m_lastUse;
    // Further connections still being opened, and when another may be tried
    // after one failed.
    std::unordered_set<const Hl7Connection*> m_opening;
    std::chrono::steady_clock::time_point m_noFurtherConnectionBefore{};
    // Queue rows this link cannot read, each logged once: the poll meets
    // them every few seconds.
    std::unordered_set<qint64> m_unreadableRows;
};
