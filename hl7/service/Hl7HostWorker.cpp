#include "hl7/service/Hl7HostWorker.h"

#include "core/Log.h"
#include "hl7/model/MSA.h"
#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/service/Hl7Lanes.h"
#include "hl7/service/Hl7SendQueue.h"
#include "settings/HL7Settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QHostInfo>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

constexpr int retryIntervalMs = 10000;
// A client link whose last connection the peer closed tries again soon: the
// peer was there a moment ago, and other orders' messages wait for it.
constexpr int reconnectAfterLossMs = 2000;
constexpr int sendPollIntervalMs = 5000;
constexpr int maxServerConnections = 64;
// The longest a refused or unanswered status message waits before it goes
// again (the first wait is a setting, doubled per failed attempt up to this).
constexpr qint64 longestResendDelayMs = 600 * 1000;
// How long a client link's extra connection may stay unused before it is
// closed: long enough to carry a burst of messages, short enough that a
// peer is not left holding lines the link no longer needs.
constexpr std::chrono::seconds furtherConnectionIdleTime{60};

// How the last answer of a message the peer refused begins; any other
// failed attempt went unanswered (no answer in time, connection lost).
const QString refusedByPeer = QStringLiteral("refused by the peer");

bool isAnswer(hl7::MsgType type)
{
    return type == hl7::MsgType::ORR || type == hl7::MsgType::ORI || type == hl7::MsgType::ORG
           || type == hl7::MsgType::ACK;
}

// The addresses a server link admits: those of its configured host.
// Workers are constructed on the manager's thread only.
int g_lastId = 255;

} // namespace

// The plain success acknowledgement of an order message whose order control
// code needs no order handling; null when MSH-16 does not ask for it.
hl7::MsgPtr createSuccesACK(const hl7::MsgPtr& message, const HL7Converter& converter, const Hl7Host& host)
{
    std::shared_ptr<hl7::MSH> received = message->header();
    if (!hl7::asksAfterSuccess(received->processingAck()))
        return nullptr;
    std::shared_ptr<hl7::Message> created = converter.createMessage(hl7::MsgType::ACK);
    auto ack = std::dynamic_pointer_cast<hl7::MessageACK>(created);
    if (!ack)
        return nullptr;
    ack->addSegment(hl7::MSA::create(hl7::AckCode::AA, received->messageId(), hl7::ErrorCode::NoError, QString()));
    const QString charset = received->charset().isEmpty() ? host.encoding() : received->charset();
    ack->createHeader(host.serviceIdentifier(), received->sender(), charset, received);
    return ack;
}

Hl7HostWorker::Hl7HostWorker(const Hl7Host& host)
    : m_host(host), m_converter(HL7Converter::createParser(m_host)),
      m_server(QByteArray(1, host.startByte()), host.endByte(), host.id(), this), m_wakeTimer(this),
      m_workerSerial(++g_lastId),
      m_claimOwner(hl7::DAO::claimOwner(host.id()))
{
    qRegisterMetaType<Hl7ConnectionPtr>("Hl7ConnectionPtr");
    connect(this, &Hl7HostWorker::closeAll, &m_server, &QTcpServer::close, Qt::DirectConnection);
    connect(&m_server, &Hl7Server::receiveConnection, this, &Hl7HostWorker::addConnection);
    m_wakeTimer.setSingleShot(true);
    connect(&m_wakeTimer, &QTimer::timeout, this, &Hl7HostWorker::pollSendQueue);
}

Hl7HostWorker::~Hl7HostWorker()
{
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "virtual Hl7HostWorker::~Hl7HostWorker()" << "start";
    if (QThread::currentThread() != thread()) {
        LOG_FATAL(hl7::serviceLogSource, m_workerSerial) << "destruct from another thread";
        std::lock_guard<std::mutex> wait(m_connectionsMutex);
    }
    if (m_server.isListening())
        m_server.close();
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    for (const Hl7ConnectionPtr& connection : m_connections) {
        disconnect(connection.get(), nullptr, this, nullptr);
        disconnect(this, nullptr, connection.get(), nullptr);
        connection->close();
    }
    m_connections.clear();
    m_converter.reset();
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "virtual Hl7HostWorker::~Hl7HostWorker()" << "end";
}

void Hl7HostWorker::customEvent(QEvent* event)
{
    if (event->type() == static_cast<QEvent::Type>(startEvent))
        start();
    else if (event->type() == static_cast<QEvent::Type>(stopEvent))
        stop();
    else
        QObject::customEvent(event);
}

void Hl7HostWorker::attachConnection(const Hl7ConnectionPtr& connection)
{
    Hl7Connection* raw = connection.get();
    connect(this, &Hl7HostWorker::closeAll, raw, qOverload<>(&Hl7Connection::close));
    connect(raw, &Hl7Connection::closed, this, &Hl7HostWorker::removeConnection, Qt::QueuedConnection);
    connect(raw, &Hl7Connection::receivedMessage, this, &Hl7HostWorker::handleMessage, Qt::QueuedConnection);
    connect(raw, &Hl7Connection::sended, this, &Hl7HostWorker::sendedMsg, Qt::QueuedConnection);
}

void Hl7HostWorker::start()
{
    openLink();
    emit startAttempted();
}

void Hl7HostWorker::openLink()
{
    if (m_reconnectTimerId) {
        killTimer(m_reconnectTimerId);
        m_reconnectTimerId = 0;
    }
    LOG_DEBUG(hl7::serviceLogSource, m_workerSerial) << "Start worker " << m_host.id();
    if (!m_sendTimerId)
        m_sendTimerId = startTimer(sendPollIntervalMs, Qt::CoarseTimer);
    if (!m_claimTimerId)
        m_claimTimerId = startTimer(hl7::DAO::claimRefreshIntervalMs, Qt::CoarseTimer);
    m_stoppedEmitted = false;
    m_stopping = false;
    if (!m_converter) {
        // Without a converter the link can neither read nor write a message.
        LOG_ERROR(hl7::serviceLogSource, m_workerSerial)
            << "Unsupported HL7 version " << m_host.hl7Version() << " for HL7 host id " << m_host.id();
        return;
    }

    switch (m_host.connectionType()) {
    case Hl7Host::Client: {
        // Owned by its shared pointers alone: a QObject parent would delete it
        // a second time when the worker goes while a queued call still holds it.
        auto connection = std::make_shared<Hl7Connection>(QByteArray(1, m_host.startByte()), m_host.endByte(), nullptr);
        // Several hosts are a RIS and its fail-over: the first that answers.
        for (const QString& host : m_host.hostIp().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            connection->open(host.trimmed(), m_host.port(), m_host.id());
            if (connection->isOpen()) {
                m_peerHost = host.trimmed();
                break;
            }
        }
        if (!connection->isOpen()) {
            LOG_ERROR(hl7::serviceLogSource, m_workerSerial)
                << "Cannot connect to " << m_host.hostIp() << ":" << m_host.port() << ". Retry after 10 seconds";
            std::lock_guard<std::mutex> lock(m_connectionsMutex);
            m_reconnectTimerId = startTimer(retryIntervalMs);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_connectionsMutex);
            attachConnection(connection);
            m_connections.push_back(connection);
        }
        m_lastUse[connection.get()] = std::chrono::steady_clock::now();
        // What waited while the link was down need not wait for the poll.
        sendQueued();
        break;
    }
    case Hl7Host::Server: {
        if (!m_server.setAdmission(m_host.hostIp(), maxServerConnections))
            LOG_ERROR(hl7::serviceLogSource, m_workerSerial)
                << "HL7 host address " << m_host.hostIp() << " of host id " << m_host.id()
                << " resolves to nothing: no connection is admitted";
        if (!m_server.listenDeep(QHostAddress::Any, m_host.port())) {
            LOG_ERROR(hl7::serviceLogSource, m_workerSerial)
                << "Cannot listen port " << m_host.port() << " error: " << m_server.errorString();
        }
        break;
    }
    case Hl7Host::NoConnection:
        LOG_ERROR(hl7::serviceLogSource, m_workerSerial)
            << "Cannot start unknown connection type for HL7 host id " << m_host.id();
        break;
    }
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::openLink()" << "end";
}

void Hl7HostWorker::addConnection(Hl7ConnectionPtr connection)
{
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::addConnection(Hl7ConnectionPtr)" << "start";
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        m_connections.push_back(connection);
    }
    connection->open();
    attachConnection(connection);
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::addConnection(Hl7ConnectionPtr)" << "end";
}

void Hl7HostWorker::emitStopedOnce()
{
    if (m_stoppedEmitted)
        return;
    m_stoppedEmitted = true;
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "emit stoped";
    emit stoped();
}

void Hl7HostWorker::removeConnection()
{
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::removeConnection()" << "start";
    std::unique_lock<std::mutex> lock(m_connectionsMutex);
    auto* closedConnection = qobject_cast<Hl7Connection*>(sender());
    if (closedConnection) {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->get() != closedConnection)
                continue;
            disconnect(this, nullptr, closedConnection, nullptr);
            disconnect(closedConnection, nullptr, this, nullptr);
            // The socket may still be inside its own signal: let the event
            // loop destroy the connection once that has returned.
            Hl7ConnectionPtr keep = *it;
            m_connections.erase(it);
            // Its answers are dropped by the next poll; its status messages
            // go out again with it.
            for (auto flight = m_inFlight.begin(); flight != m_inFlight.end();) {
                if (flight->second == closedConnection)
                    flight = m_inFlight.erase(flight);
                else
                    ++flight;
            }
            // A message that was out on it may have reached the peer, and a
            // peer that drops the line on one message would otherwise get it
            // again at once, for ever: it is a failed attempt like a refusal.
            for (auto delivery = m_awaitingAnswer.begin(); delivery != m_awaitingAnswer.end();) {
                if (delivery->second.connection == closedConnection) {
                    sendAgainLater(delivery->first, delivery->second.attempts,
                                   QStringLiteral("connection closed before the answer"));
                    delivery = m_awaitingAnswer.erase(delivery);
                } else {
                    ++delivery;
                }
            }
            m_lastUse.erase(closedConnection);
            // One the peer refused or never answered: the others go on, and
            // no further one is tried for a while.
            if (m_opening.erase(closedConnection))
                m_noFurtherConnectionBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryIntervalMs);
            QMetaObject::invokeMethod(this, [keep]() {}, Qt::QueuedConnection);
            break;
        }
        const bool clientLink = m_host.connectionType() == Hl7Host::Client;
        if (m_stopping && m_connections.empty() && (clientLink || !m_server.isListening())) {
            lock.unlock();
            emitStopedOnce();
        } else if (clientLink && !m_stopping && !m_reconnectTimerId && m_connections.empty()) {
            // The link is down only when its last connection is gone.
            m_reconnectTimerId = startTimer(reconnectAfterLossMs);
        }
    }
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::removeConnection()" << "end";
}

void Hl7HostWorker::stop()
{
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::stop()" << "start";
    m_stopping = true;
    if (m_reconnectTimerId) {
        killTimer(m_reconnectTimerId);
        m_reconnectTimerId = 0;
    }
    LOG_DEBUG(hl7::serviceLogSource, m_workerSerial) << "Stop worker " << m_host.id();
    // What this link was waiting for goes again at once with whichever
    // process serves the queue next.
    m_awaitingAnswer.clear();
    hl7::DAO::releaseMessagesForSend(m_claimOwner);
    bool empty;
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        emit closeAll();
        empty = m_connections.empty();
    }
    if (empty)
        emitStopedOnce();
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::stop()" << "end";
}

void Hl7HostWorker::timerEvent(QTimerEvent* event)
{
    const int timerId = event->timerId();
    if (m_stopping) {
        killTimer(timerId);
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        if (timerId == m_reconnectTimerId)
            m_reconnectTimerId = 0;
        if (timerId == m_sendTimerId)
            m_sendTimerId = 0;
        if (timerId == m_claimTimerId)
            m_claimTimerId = 0;
        return;
    }
    if (timerId == m_reconnectTimerId) {
        killTimer(timerId);
        {
            std::lock_guard<std::mutex> lock(m_connectionsMutex);
            m_reconnectTimerId = 0;
        }
        start();
    } else if (timerId == m_sendTimerId) {
        pollSendQueue();
    } else if (timerId == m_claimTimerId) {
        // Claims of this link's messages out for an answer stay fresh; those
        // of a process that is gone are lifted here rather than when other
        // traffic happens to come.
        if (!hl7::DAO::refreshClaims(m_claimOwner))
            LOG_WARN(hl7::serviceLogSource, m_workerSerial) << "Cannot refresh the claims of HL7 host id " << m_host.id();
        hl7::DAO::releaseLapsedClaims();
        pollSendQueue();
    }
}

void Hl7HostWorker::pollSendQueue()
{
    if (!m_converter)
        return;
    const auto now = std::chrono::steady_clock::now();
    for (auto delivery = m_awaitingAnswer.begin(); delivery != m_awaitingAnswer.end();) {
        if (delivery->second.deadline > now) {
            ++delivery;
            continue;
        }
        const qint64 id = delivery->first;
        const int attempts = delivery->second.attempts;
        delivery = m_awaitingAnswer.erase(delivery);
        sendAgainLater(id, attempts, QStringLiteral("no answer within %1 s").arg(answerTimeout().count()));
    }
    closeIdleConnections();
    std::map<long long, hl7::DAO::QueuedMessage> rows;
    if (!hl7::DAO::findMessageForSend(m_host.externalClientsIdentificators(), rows, nullptr, m_claimOwner))
        return;
    const qint64 clock = hl7::DAO::queueClock();
    struct Due
    {
        qint64 id;
        hl7::MsgPtr message;
        int attempts;
        quint64 order;
        bool unanswered;
    };
    std::vector<Due> due;
    qint64 nextDue = 0;
    // Per order, status messages leave in the order they were raised, each
    // only once the one before is acknowledged: only the oldest message of
    // an order may go, and one that waits holds back only its own order.
    std::unordered_set<quint64> seenOrders;
    for (const auto& [rowId, row] : rows) {
        hl7::MsgPtr message = m_converter->decodeFromDB(row.msg);
        if (!message) {
            // A link of the other HL7 version may still read it, so the row
            // stays; it is only reported.
            if (m_unreadableRows.insert(rowId).second)
                LOG_WARN(hl7::serviceLogSource, m_workerSerial)
                    << "Queued HL7 message " << rowId << " cannot be read by HL7 host id " << m_host.id()
                    << " (version " << m_host.hl7Version() << "). Not sent";
            continue;
        }
        bool allowed = false;
        switch (message->type()) {
        case hl7::MsgType::ORR: allowed = m_host.inOrm(); break;
        case hl7::MsgType::OMI: allowed = m_host.outOmi(); break;
        case hl7::MsgType::ORI: allowed = m_host.inOmi(); break;
        case hl7::MsgType::OMG: allowed = m_host.outOmg(); break;
        case hl7::MsgType::ORG: allowed = m_host.inOmg(); break;
        case hl7::MsgType::ACK: allowed = true; break;
        default:
            // Nothing ever queues an order for a peer: such a row is dropped.
            hl7::DAO::removeMessageForSend(rowId, nullptr);
            continue;
        }
        if (!allowed)
            continue;
        const bool claimedElsewhere = row.heldElsewhere;
        if (isAnswer(message->type())) {
            // An answer belongs to the connection that asked; with that one
            // gone nobody else may read it. Another live process's answers
            // are its own business.
            if (!m_inFlight.count(rowId) && !claimedElsewhere) {
                LOG_DEBUG(hl7::serviceLogSource, m_workerSerial)
                    << "Answer " << rowId << " dropped: the connection that asked for it is closed";
                hl7::DAO::removeMessageForSend(rowId, nullptr);
            }
            continue;
        }
        if (!row.waitReported)
            reportLongWait(rowId, row.destination, row.queuedAt, clock);
        auto order = std::dynamic_pointer_cast<hl7::OrderMessage>(message);
        if (order && !seenOrders.insert(order->orderId()).second)
            continue;
        if (m_awaitingAnswer.count(rowId) || claimedElsewhere)
            continue;
        if (row.nextAttempt > clock) {
            if (nextDue == 0 || row.nextAttempt < nextDue)
                nextDue = row.nextAttempt;
            continue;
        }
        due.push_back({rowId, message, row.attempts, order ? order->orderId() : 0,
                       row.attempts > 0 && !row.lastAnswer.startsWith(refusedByPeer)});
    }
    // Orders take the connections in turn: the one served longest ago (or
    // never) first, and among those the message queued first, so that the
    // orders a peer leaves unanswered cannot hold the others back for
    // rounds on end.
    for (auto served = m_servedAt.begin(); served != m_servedAt.end();) {
        if (seenOrders.count(served->first))
            ++served;
        else
            served = m_servedAt.erase(served);
    }
    const auto servedAt = [this](quint64 order) {
        const auto found = m_servedAt.find(order);
        return found == m_servedAt.end() ? quint64(0) : found->second;
    };
    std::stable_sort(due.begin(), due.end(), [&](const Due& a, const Due& b) {
        const quint64 aServed = servedAt(a.order);
        const quint64 bServed = servedAt(b.order);
        return aServed != bServed ? aServed < bServed : a.id < b.id;
    });
    // One status message per connection at a time, as MLLP peers expect; a
    // client link opens more connections, up to its cap, for the orders
    // whose message would otherwise wait behind an unanswered one.
    std::vector<Hl7Connection*> idle = idleConnections();
    const int busy = busyConnections();
    const bool clientLink = m_host.connectionType() == Hl7Host::Client;
    const int cap = clientLink ? HL7Settings::instance()->clientLinkConnections() : busy + int(idle.size());
    Hl7Lanes lanes(cap, busy, int(idle.size()), int(m_opening.size()));
    for (const Due& candidate : due) {
        if (lanes.take(candidate.unanswered) != Hl7Lanes::Use::Send)
            continue;
        bool taken = false;
        if (!hl7::DAO::claimMessageForSend(candidate.id, m_claimOwner, taken))
            return;
        Hl7Connection* connection = idle.front();
        if (taken && deliverStatus(candidate.id, candidate.message, candidate.attempts, connection)) {
            idle.erase(idle.begin());
            if (candidate.order)
                m_servedAt[candidate.order] = ++m_serveSerial;
            continue;
        }
        if (taken)
            hl7::DAO::releaseMessagesForSend(m_claimOwner, candidate.id);
        lanes.giveBack();
    }
    if (clientLink)
        openFurtherConnections(lanes.toOpen());
    // The next message due and the next answer overdue are taken up on
    // time, not at the next poll: backoff and answer time may be shorter.
    if (nextDue > 0)
        wakeIn(nextDue - hl7::DAO::queueClock());
    const auto later = std::chrono::steady_clock::now();
    for (const auto& entry : m_awaitingAnswer)
        wakeIn(std::chrono::duration_cast<std::chrono::milliseconds>(entry.second.deadline - later).count());
}

void Hl7HostWorker::wakeIn(qint64 ms)
{
    ms = std::max<qint64>(ms, 0) + 1;
    if (ms >= sendPollIntervalMs)
        return;
    if (!m_wakeTimer.isActive() || m_wakeTimer.remainingTime() > ms)
        m_wakeTimer.start(int(ms));
}

std::chrono::seconds Hl7HostWorker::answerTimeout()
{
    return std::chrono::seconds(HL7Settings::instance()->answerTimeoutSeconds());
}

void Hl7HostWorker::sendQueued()
{
    pollSendQueue();
}

std::vector<Hl7Connection*> Hl7HostWorker::idleConnections() const
{
    std::vector<Hl7Connection*> idle;
    for (const Hl7ConnectionPtr& connection : m_connections) {
        if (!connection->isOpen())
            continue;
        const bool busy = std::any_of(m_awaitingAnswer.begin(), m_awaitingAnswer.end(), [&](const auto& entry) {
            return entry.second.connection == connection.get();
        });
        if (!busy)
            idle.push_back(connection.get());
    }
    // A server link's peer may have given up an older line when it opened a
    // new one: the newest goes first there.
    if (m_host.connectionType() == Hl7Host::Server)
        std::reverse(idle.begin(), idle.end());
    return idle;
}

int Hl7HostWorker::busyConnections() const
{
    std::unordered_set<const Hl7Connection*> busy;
    for (const auto& entry : m_awaitingAnswer)
        busy.insert(entry.second.connection);
    return int(busy.size());
}

void Hl7HostWorker::openFurtherConnections(int count)
{
    // Only beside a connection that works: a link that is down reconnects
    // as a whole.
    if (count <= 0 || m_stopping || m_peerHost.isEmpty() || idleConnections().size() + busyConnections() == 0
        || std::chrono::steady_clock::now() < m_noFurtherConnectionBefore)
        return;
    for (int i = 0; i < count; ++i) {
        auto connection = std::make_shared<Hl7Connection>(QByteArray(1, m_host.startByte()), m_host.endByte(), nullptr);
        {
            std::lock_guard<std::mutex> lock(m_connectionsMutex);
            attachConnection(connection);
            m_connections.push_back(connection);
        }
        connect(connection.get(), &Hl7Connection::connected, this, &Hl7HostWorker::furtherConnectionOpen,
                Qt::QueuedConnection);
        m_opening.insert(connection.get());
        connection->connectTo(m_peerHost, m_host.port(), m_host.id());
    }
}

void Hl7HostWorker::furtherConnectionOpen()
{
    auto* opened = qobject_cast<Hl7Connection*>(sender());
    if (!opened || !m_opening.erase(opened))
        return;
    m_lastUse[opened] = std::chrono::steady_clock::now();
    LOG_DEBUG(hl7::serviceLogSource, m_workerSerial)
        << "HL7 host id " << m_host.id() << " has " << static_cast<int>(m_connections.size() - m_opening.size())
        << " connections to " << m_peerHost << ":" << m_host.port();
    pollSendQueue();
}

void Hl7HostWorker::closeIdleConnections()
{
    if (m_host.connectionType() != Hl7Host::Client)
        return;
    const auto now = std::chrono::steady_clock::now();
    bool kept = false;
    for (Hl7Connection* connection : idleConnections()) {
        // The oldest open connection is the link's own: it stays.
        if (!kept) {
            kept = true;
            continue;
        }
        const auto used = m_lastUse.find(connection);
        if (used != m_lastUse.end() && now - used->second < furtherConnectionIdleTime)
            continue;
        LOG_DEBUG(hl7::serviceLogSource, m_workerSerial)
            << "Further connection of HL7 host id " << m_host.id() << " unused for "
            << static_cast<int>(furtherConnectionIdleTime.count()) << " s. Closed";
        connection->close();
    }
}

void Hl7HostWorker::reportLongWait(qint64 id, const QString& destination, qint64 queuedAt, qint64 now)
{
    const qint64 limitMs = qint64(HL7Settings::instance()->queueWaitWarningSeconds()) * 1000;
    if (queuedAt <= 0 || now - queuedAt <= limitMs)
        return;
    bool first = false;
    if (!hl7::DAO::markWaitReported(id, first, nullptr) || !first)
        return;
    LOG_WARN(hl7::serviceLogSource, m_workerSerial)
        << "HL7 message " << id << " for " << destination << " has waited in the queue of HL7 host id " << m_host.id()
        << " for more than " << static_cast<int>(limitMs / 1000) << " s";
}

bool Hl7HostWorker::deliverStatus(qint64 id, const hl7::MsgPtr& message, int attempts, Hl7Connection* connection)
{
    if (!connection || !connection->isOpen())
        return false;
    const QByteArray frame = m_converter->encode(message, nullptr);
    if (frame.isEmpty())
        return false;
    if (attempts > 0)
        LOG_INFO(hl7::serviceLogSource, m_workerSerial)
            << "HL7 message " << id << " sent again (attempt " << attempts + 1 << ")";
    else
        LOG_DEBUG(hl7::serviceLogSource, m_workerSerial) << "HL7 message " << id << " sent";
    const auto now = std::chrono::steady_clock::now();
    m_awaitingAnswer[id] = {message->header()->messageId(), connection, now + answerTimeout(), attempts};
    wakeIn(std::chrono::duration_cast<std::chrono::milliseconds>(answerTimeout()).count());
    m_lastUse[connection] = now;
    connection->sendData(id, frame);
    return true;
}

void Hl7HostWorker::sendAgainLater(qint64 id, int attempts, const QString& why)
{
    const qint64 firstMs = qint64(HL7Settings::instance()->firstResendDelaySeconds()) * 1000;
    const int doublings = std::min(attempts, 10);
    const qint64 delayMs = std::min(firstMs << doublings, longestResendDelayMs);
    if (!hl7::DAO::postponeMessageForSend(id, m_claimOwner, hl7::DAO::queueClock() + delayMs, why, nullptr))
        LOG_WARN(hl7::serviceLogSource, m_workerSerial) << "Cannot record the failed attempt of HL7 message " << id;
    // Only this order waits meanwhile; a long wait is reported once.
    LOG_INFO(hl7::serviceLogSource, m_workerSerial)
        << "HL7 message " << id << " " << why << ": sent again in " << static_cast<int>(delayMs / 1000) << " s";
}

void Hl7HostWorker::takeAnswer(const hl7::MSA& msa, const Hl7Connection* from)
{
    // Only the connection a message went to answers for it.
    auto delivery = std::find_if(m_awaitingAnswer.begin(), m_awaitingAnswer.end(), [&](const auto& entry) {
        return entry.second.controlId == msa.msgId() && entry.second.connection == from;
    });
    if (delivery == m_awaitingAnswer.end())
        return;
    const qint64 id = delivery->first;
    const int attempts = delivery->second.attempts;
    m_lastUse[from] = std::chrono::steady_clock::now();
    m_awaitingAnswer.erase(delivery);
    if (msa.code() == hl7::AckCode::AA || msa.code() == hl7::AckCode::CA) {
        if (!hl7::DAO::removeMessageForSend(id, nullptr))
            LOG_WARN(hl7::serviceLogSource, -1) << "Cannot remove sended HL7 message from DB.";
        // The next message of the same order need not wait for the poll.
        QMetaObject::invokeMethod(this, [this] { pollSendQueue(); }, Qt::QueuedConnection);
        return;
    }
    QString why = refusedByPeer + QStringLiteral(" (%1").arg(hl7::toString(msa.code()));
    if (!msa.text().isEmpty())
        why += QStringLiteral(": ") + msa.text();
    sendAgainLater(id, attempts, why + QLatin1Char(')'));
}

void Hl7HostWorker::sendMessage(qint64 id, hl7::MsgPtr message)
{
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::sendMessage(qint64, hl7::MsgPtr)";
    if (!message || !m_converter)
        return;
    if (id >= 0 && m_inFlight.count(id))
        return;
    if (m_host.connectionType() == Hl7Host::NoConnection) {
        LOG_WARN(hl7::serviceLogSource, m_workerSerial) << "Cannot send message for unknown host type";
        return;
    }
    // Answers go back on the connection that asked, never to another peer;
    // with that one closed the answer is dropped.
    if (!m_replyTo || !m_replyTo->isOpen())
        return;
    const QByteArray frame = m_converter->encode(message, nullptr);
    if (id >= 0)
        m_inFlight[id] = m_replyTo;
    m_replyTo->sendData(id, frame);
}

void Hl7HostWorker::sendMessage(hl7::MsgPtr message, QSharedPointer<SqlConnection> connection)
{
    if (!message || !m_converter)
        return;
    long long id = -1;
    // Claimed at once: the answer is this link's to write.
    if (!hl7::DAO::insertMessageForSend(m_converter->encodeToDB(message), message->header()->receiver(), connection,
                                        id, 0, hl7::toString(message->type()), m_claimOwner)) {
        LOG_WARN(hl7::serviceLogSource, g_sid.localData())
            << "Cannot store sending message into DB. Try send response without saving";
        id = -1;
    }
    sendMessage(id, message);
}

void Hl7HostWorker::sendedMsg(qint64 id)
{
    // A status message stays queued until its acknowledgement comes.
    if (id < 0 || !m_inFlight.erase(id))
        return;
    if (!hl7::DAO::removeMessageForSend(id, nullptr))
        LOG_WARN(hl7::serviceLogSource, -1) << "Cannot remove sended HL7 message from DB.";
}

bool Hl7HostWorker::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    auto anyOpen = [this] {
        for (const Hl7ConnectionPtr& connection : m_connections) {
            if (connection->isOpen())
                return true;
        }
        return false;
    };
    if (m_host.connectionType() == Hl7Host::Server)
        return m_server.isListening() || anyOpen();
    return anyOpen() || m_reconnectTimerId != 0;
}

bool Hl7HostWorker::fromListedSender(const hl7::MsgPtr& message, const std::shared_ptr<hl7::MessageACK>& ack) const
{
    if (m_host.connectionType() != Hl7Host::Server)
        return true;
    // A message that could not be read still names its sender in the error
    // answer's receiving application.
    QString sender;
    if (message && message->header())
        sender = message->header()->sender();
    else if (ack && ack->header())
        sender = ack->header()->receiver();
    else
        return true; // nothing can be answered or stored
    // A link saved without identifiers holds one empty line; an empty
    // sending application is never a listed client.
    return !sender.isEmpty() && m_host.externalClientsIdentificators().contains(sender);
}

void Hl7HostWorker::rejectUnlistedSender(const QByteArray& data, const hl7::MsgPtr& message,
                                         const std::shared_ptr<hl7::MessageACK>& ack)
{
    std::shared_ptr<hl7::MSH> received = message && message->header() ? message->header() : nullptr;
    const QString sender = received ? received->sender() : ack->header()->receiver();
    LOG_WARN(hl7::serviceLogSource, g_sid.localData())
        << "HL7 message from sender '" << sender << "' that is not listed for host id " << m_host.id() << " rejected";
    if (m_converter->isAcknowledgement(data))
        return;
    auto reject = std::dynamic_pointer_cast<hl7::MessageACK>(m_converter->createMessage(hl7::MsgType::ACK));
    if (!reject)
        return;
    const QByteArray controlId = received ? received->messageId() : ack->msa()->msgId();
    reject->addSegment(hl7::MSA::create(hl7::AckCode::AR, controlId, hl7::ErrorCode::ApplicationInternalError,
                                        QStringLiteral("Sender is not known")));
    const QString charset = received && !received->charset().isEmpty() ? received->charset() : m_host.encoding();
    reject->createHeader(m_host.serviceIdentifier(), sender, charset, received);
    if (received) {
        // The answer is owed whatever the sender asked for in MSH-15/16.
        reject->header()->setTransportAck(hl7::AckType::None);
        reject->header()->setProcessingAck(hl7::AckType::None);
    }
    sendMessage(-1, reject);
}

void Hl7HostWorker::handleMessage(QByteArray data)
{
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::handleMessage(const QByteArray&)" << "start";
    auto* from = qobject_cast<Hl7Connection*>(sender());
    g_sid.setLocalData(from ? static_cast<int>(from->descriptor()) : m_host.id());
    m_replyTo = from;
    const QString receivedAt = currentDateTimeISO();

    hl7::MsgPtr message;
    std::shared_ptr<hl7::MessageACK> ack;
    const bool parsed = m_converter && m_converter->parse(data, message, ack);
    LOG_DEBUG(hl7::serviceLogSource, g_sid.localData()) << "Received msg";
    if (m_converter && !fromListedSender(message, ack)) {
        rejectUnlistedSender(data, message, ack);
    } else {
        // An acknowledgement is never answered, not even one that cannot be
        // read: a peer that acknowledges whatever it gets would otherwise
        // trade answers with this link for ever.
        if (m_converter && m_converter->isAcknowledgement(data)) {
            // Peers acknowledge in their own version and form: only the MSA
            // counts.
            if (std::shared_ptr<hl7::MSA> msa = m_converter->readAcknowledgement(data))
                takeAnswer(*msa, from);
        } else if (ack) {
            LOG_DEBUG(hl7::serviceLogSource, g_sid.localData()) << "send ack";
            sendMessage(-1, ack);
        }
        if (parsed && message) {
            LOG_DEBUG(hl7::serviceLogSource, g_sid.localData())
                << "parsed message " << static_cast<int>(message->type());
            auto order = std::dynamic_pointer_cast<hl7::OrderMessage>(message);
            const hl7::MsgType type = message->type();
            if (order && (type == hl7::MsgType::ORM || type == hl7::MsgType::OMI || type == hl7::MsgType::OMG)) {
                switch (order->orderEvent()) {
                case hl7::OrderEvent::NW: handleNewOrder(order, receivedAt); break;
                case hl7::OrderEvent::CA:
                case hl7::OrderEvent::OC: handleCancelOrder(order); break;
                case hl7::OrderEvent::DC:
                case hl7::OrderEvent::OD: handleDiscontinueOrder(order); break;
                default: sendMessage(createSuccesACK(message, *m_converter, m_host), nullptr); break;
                }
            }
        }
    }
    m_replyTo = nullptr;
    g_sid.setLocalData(-1);
    LOG_TRACE(hl7::serviceLogSource, m_workerSerial) << "void Hl7HostWorker::handleMessage(const QByteArray&)" << "end";
}

bool Hl7HostWorker::maySend(const hl7::DAO::Order& order) const
{
    return m_converter && (m_host.outOmi() || m_host.outOmg())
           && m_host.externalClientsIdentificators().contains(order.senderName);
}

Hl7HostWorker::Offer Hl7HostWorker::createMessage(const hl7::DAO::Event& event, const hl7::DAO::Order& order, const QString& studyUid,
                                  const QString& startDateTime, unsigned long long stepId,
                                  QSharedPointer<SqlConnection> connection)
{
    if (event.isDeferred) {
        const QDateTime eventTime = QDateTime::fromString(event.eventTime, Qt::ISODate);
        if (eventTime.secsTo(QDateTime::currentDateTimeUtc()) < m_host.timeoutSendCompleted())
            return Offer::Later;
    }
    if (!maySend(order))
        return Offer::NotServed;
    hl7::MsgPtr ordered = m_converter->decodeFromDB(order.rawMsg);
    if (!ordered)
        return Offer::NotServed;
    if (!((ordered->type() == hl7::MsgType::OMI && m_host.outOmi())
          || (ordered->type() == hl7::MsgType::OMG && m_host.outOmg())))
        return Offer::NotServed;
    hl7::MsgPtr status = m_converter->createChangeStatusMessage(
        ordered, studyUid, event.eventSource == 1, startDateTime, stepId, static_cast<unsigned long long>(order.idMwl),
        order.id, event.status);
    if (!status)
        return Offer::Taken;
    status->createHeader(m_host.serviceIdentifier(), ordered->header()->sender(), ordered->header()->charset(),
                         nullptr);
    const QString queued = m_converter->encodeToDB(status);
    if (!m_converter->decodeFromDB(queued)) {
        // The send poll could never read it: it would wait in the queue for
        // ever. The event is taken all the same, as for an order that has
        // no status message.
        LOG_ERROR(hl7::serviceLogSource, g_sid.localData())
            << "Change status message for HL7 order " << order.id << " cannot be read back. Not queued";
        return Offer::Taken;
    }
    long long rowId = 0;
    if (!hl7::DAO::insertMessageForSend(queued, status->header()->receiver(), connection, rowId, order.id,
                                        hl7::toString(status->type()))) {
        LOG_WARN(hl7::serviceLogSource, g_sid.localData()) << "Cannot store change status message into DB.";
        return Offer::Later;
    }
    return Offer::Taken;
}
