/*
 * Frames an HL7 TCP stream. Received bytes collect in a buffer and are cut into messages between
 * the start byte and the end sequence, and each message is emitted in order. Written frames are
 * tracked until the socket reports all of their bytes sent. An accepted connection must deliver a
 * first frame in time and must not stay idle. On every connection, a frame must finish in time and
 * stay under the size limit, and written output must not pile up unread. The limits are
 * process-wide and set through static setters, and a breach aborts the socket.
 */
#include "hl7/service/Hl7Connection.h"

#include "core/ConnectionAdmission.h"
#include "core/Log.h"
#include "hl7/Hl7Types.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Upper bounds for the blocking waits on disconnecting and on connecting.
constexpr int disconnectWaitMs = 30000;
constexpr int connectWaitMs = 30000;
// Process-wide limits that each connection reads at the moment it checks them.
std::atomic<int> g_frameTimeoutMs{60000};
std::atomic<qint64> g_maxFrameBytes{16 * 1024 * 1024};
std::atomic<int> g_idleTimeoutMs{10 * 60 * 1000};
std::atomic<qint64> g_maxUnreadBytes{8 * 1024 * 1024};

} // namespace

// Probes start after 10 s without traffic and repeat every 5 s. After 3 unanswered probes the link
// is dropped, about 10 + 3 × 5 = 25 s after the peer vanished.
void setKeepAlive(qintptr socketDescriptor)
{
    const int fd = static_cast<int>(socketDescriptor);
    const int on = 1;
    const int idle = 10;
    const int interval = 5;
    const int probes = 3;
    // Failures are harmless: the socket simply keeps the system's timing.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// A new value applies to later checks on every connection; a frame timer already running keeps its
// old duration.
void Hl7Connection::setFrameTimeout(int milliseconds)
{
    g_frameTimeoutMs = milliseconds;
}

int Hl7Connection::frameTimeout()
{
    return g_frameTimeoutMs;
}

void Hl7Connection::setMaxFrameSize(qint64 bytes)
{
    g_maxFrameBytes = bytes;
}

qint64 Hl7Connection::maxFrameSize()
{
    return g_maxFrameBytes;
}

void Hl7Connection::setIdleTimeout(int milliseconds)
{
    g_idleTimeoutMs = milliseconds;
}

int Hl7Connection::idleTimeout()
{
    return g_idleTimeoutMs;
}

void Hl7Connection::setMaxUnreadBytes(qint64 bytes)
{
    g_maxUnreadBytes = bytes;
}

qint64 Hl7Connection::maxUnreadBytes()
{
    return g_maxUnreadBytes;
}

// Descriptor 0 marks a client connection. m_accepted then stays false, so the idle and first-frame
// timers never run for it.
Hl7Connection::Hl7Connection(const QByteArray& startByte, const QByteArray& endBytes, QObject* parent)
    : Hl7Connection(0, startByte, endBytes, parent)
{
}

Hl7Connection::Hl7Connection(qintptr descriptor, const QByteArray& startByte, const QByteArray& endBytes,
                             QObject* parent)
    : QObject(parent), m_startByte(startByte.left(1)), m_endBytes(endBytes), m_descriptor(descriptor),
      m_accepted(descriptor != 0),
      m_frameTimer(new QTimer(this)), m_idleTimer(new QTimer(this)), m_firstFrameTimer(new QTimer(this)),
      m_connectTimer(new QTimer(this))
{
    // Each timer is single-shot and is restarted by the code that arms it; every timeout ends in
    // connectFailed or cutOff.
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        connectFailed(QStringLiteral("no answer within %1 s").arg(connectWaitMs / 1000));
    });
    m_firstFrameTimer->setSingleShot(true);
    connect(m_firstFrameTimer, &QTimer::timeout, this, [this] {
        cutOff("No complete HL7 frame within the time limit of a new connection");
    });
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &Hl7Connection::cutOffSilentPeer);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { cutOff("Connection idle for too long"); });
}

// m_socket is cleared before the blocking close, so anyone reacting to closed() during the wait
// already sees this connection as shut.
Hl7Connection::~Hl7Connection()
{
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        closeAndWait(socket);
        delete socket;
    }
}

bool Hl7Connection::isOpen() const
{
    return m_socket && !m_connecting && m_socket->isOpen();
}

// close() first lets unsent output go out, so the wait can block for up to 30 s; a socket that is
// already unconnected returns at once.
void Hl7Connection::closeAndWait(QTcpSocket* socket)
{
    socket->close();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(disconnectWaitMs);
}

// The bytesWritten handler is connected once per socket. m_writesConnection is reset wherever the
// socket is dropped, so the next socket gets its own handler.
void Hl7Connection::connectWrites()
{
    if (!m_writesConnection)
        m_writesConnection = connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 count) {
            noteActivity();
            handleWritedBytes(count);
        });
}

// Adopts the accepted descriptor. A second call closes the old socket but reuses the same
// QTcpSocket object and its signal connections, and drops any partial frame.
void Hl7Connection::open()
{
    if (m_socket) {
        LOG_WARN(hl7::serviceLogSource, m_descriptor) << "Socket already open. Close pervious connection.";
        closeAndWait(m_socket);
        m_buffer.clear();
        m_inFrame = false;
    } else {
        m_socket = new QTcpSocket;
        connect(m_socket, &QTcpSocket::readyRead, this, &Hl7Connection::readData);
        connect(m_socket, &QTcpSocket::disconnected, this, &Hl7Connection::closed);
    }
    connectWrites();
    m_socket->setSocketDescriptor(m_descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    setKeepAlive(m_descriptor);
    // Only accepted connections wait for their peer: a client link keeps
    // its connections to the peer it serves and closes unused extra ones
    // itself.
    noteActivity();
    // The first-frame limit is armed only until a frame has arrived, so reopening after that does
    // not restart it.
    if (m_accepted && !m_framed)
        m_firstFrameTimer->start(ConnectionAdmission::firstRequestSeconds * 1000);
}

// Blocking client open that waits up to 30 s for the peer. Signals are connected only for a new
// socket; a reused one keeps its earlier connections.
void Hl7Connection::open(QString host, ushort port, int selfId)
{
    const qintptr oldDescriptor = m_descriptor;
    bool reused = m_socket != nullptr;
    if (reused) {
        LOG_WARN(hl7::serviceLogSource, selfId) << "Socket already open. Close pervious connection.";
        closeAndWait(m_socket);
        m_buffer.clear();
        m_inFrame = false;
    } else {
        m_socket = new QTcpSocket;
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    }
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!m_socket->waitForConnected(connectWaitMs)) {
        LOG_ERROR(hl7::serviceLogSource, selfId)
            << "Cannot connect to " << host << ":" << port << " Error: " << m_socket->errorString();
        // After a failure the socket is deleted and the descriptor zeroed, so isOpen() is false
        // and the next call starts with a fresh socket.
        delete m_socket;
        m_socket = nullptr;
        m_writesConnection = {};
        m_descriptor = 0;
        return;
    }
    connectWrites();
    if (reused) {
        setKeepAlive(m_socket->socketDescriptor());
        LOG_DEBUG(hl7::serviceLogSource, oldDescriptor)
            << "Socket reconnected to new SID " << QString::number(m_socket->socketDescriptor());
        m_descriptor = m_socket->socketDescriptor();
    } else {
        m_descriptor = m_socket->socketDescriptor();
        LOG_DEBUG(hl7::serviceLogSource, selfId) << "Socket connected to new SID " << QString::number(m_descriptor);
        connect(m_socket, &QTcpSocket::readyRead, this, &Hl7Connection::readData);
        connect(m_socket, &QTcpSocket::disconnected, this, &Hl7Connection::closed);
    }
}

// Does nothing while any socket exists, whether open or opening. m_connecting keeps isOpen() false
// until connected() arrives, so sendData drops data meanwhile.
void Hl7Connection::connectTo(QString host, ushort port, int selfId)
{
    if (m_socket)
        return;
    m_selfId = selfId;
    m_peer = host + QLatin1Char(':') + QString::number(port);
    m_connecting = true;
    m_socket = new QTcpSocket;
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connecting = false;
        m_connectTimer->stop();
        m_descriptor = m_socket->socketDescriptor();
        setKeepAlive(m_descriptor);
        connectWrites();
        LOG_DEBUG(hl7::serviceLogSource, m_selfId)
            << "Further connection to " << m_peer << " open, SID " << QString::number(m_descriptor);
        emit connected();
    });
    // errorOccurred also fires after the connection is up; only an error while connecting counts
    // as a failed open.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_connecting && m_socket)
            connectFailed(m_socket->errorString());
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &Hl7Connection::readData);
    connect(m_socket, &QTcpSocket::disconnected, this, &Hl7Connection::closed);
    m_connectTimer->start(connectWaitMs);
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void Hl7Connection::connectFailed(const QString& reason)
{
    LOG_WARN(hl7::serviceLogSource, m_selfId) << "Cannot open a further connection to " << m_peer << ": " << reason;
    m_connecting = false;
    m_connectTimer->stop();
    // Inside the socket's own signal: it goes once that has returned.
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_writesConnection = {};
    // Every signal from the socket to this object is cut first, so abort() cannot reach readData,
    // closed or the lambdas above.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    emit closed();
}

// Every timer is stopped even when there is no socket, so a closed connection raises no later
// timeout.
void Hl7Connection::close()
{
    m_connectTimer->stop();
    // A connection still being opened has no disconnected signal to come.
    const bool wasConnecting = m_connecting;
    m_connecting = false;
    m_firstFrameTimer->stop();
    m_frameTimer->stop();
    m_idleTimer->stop();
    if (!m_socket)
        return;
    LOG_DEBUG(hl7::serviceLogSource, m_descriptor) << "Close socket";
    // Cleared first: the socket's disconnected signal runs our closed() while
    // it closes, and whoever reacts must already see this connection as shut.
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_writesConnection = {};
    if (wasConnecting) {
        // Its signals are cut before abort() so that closed() is emitted exactly once, here;
        // descriptor 0 then marks the connection as unopened.
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        delete socket;
        m_descriptor = 0;
        emit closed();
        return;
    }
    // A graceful close that blocks while unsent output drains.
    closeAndWait(socket);
    delete socket;
    m_descriptor = 0;
}

// Restarts the idle countdown from its full length on every read or write; only an accepted
// connection with a socket has one.
void Hl7Connection::noteActivity()
{
    if (m_accepted && m_socket)
        m_idleTimer->start(g_idleTimeoutMs);
}

// Appends all available bytes and extracts as many whole frames as the buffer holds, emitting each
// in order. A trailing partial frame stays buffered, and m_searched records how far it has been
// scanned so later calls do not rescan it.
void Hl7Connection::readData()
{
    LOG_DEBUG(hl7::serviceLogSource, m_descriptor) << "void Hl7Connection::readData()";
    if (!m_socket)
        return;
    m_buffer.append(m_socket->readAll());
    noteActivity();
    for (;;) {
        if (!m_inFrame) {
            // Bytes that no start byte opens are garbage.
            const int start = m_buffer.indexOf(m_startByte);
            if (start < 0) {
                m_buffer.clear();
                break;
            }
            m_buffer.remove(0, start);
            m_inFrame = true;
            setIdle(false);
            // Byte 0 is the start byte, so the search for the end begins after it.
            m_searched = 1;
            // The limit covers the whole frame: a peer trickling bytes does
            // not extend it.
            m_frameTimer->start(g_frameTimeoutMs);
        }
        // An end sequence may straddle the bytes searched before.
        const int from = std::max(1, m_searched - static_cast<int>(m_endBytes.size()) + 1);
        const int end = m_buffer.indexOf(m_endBytes, from);
        if (end < 0) {
            m_searched = m_buffer.size();
            // An open frame can legally hold the start byte, g_maxFrameBytes of body and all but
            // the last byte of the end sequence. A buffer longer than g_maxFrameBytes plus the end
            // size can no longer become a legal frame.
            if (m_buffer.size() > g_maxFrameBytes + m_endBytes.size()) {
                cutOff("HL7 frame larger than the limit");
                return;
            }
            break;
        }
        m_inFrame = false;
        m_frameTimer->stop();
        // The body lies between the start byte at 0 and the end sequence: with 5 body bytes the
        // end is found at 6, and mid(1, 5) takes the body.
        const QByteArray message = m_buffer.mid(1, end - 1);
        m_buffer.remove(0, end + m_endBytes.size());
        if (message.size() > g_maxFrameBytes) {
            cutOff("HL7 frame larger than the limit");
            return;
        }
        // firstFrame is emitted once per accepted connection, and the first-frame limit ends with
        // it.
        if (!m_framed && m_accepted) {
            m_framed = true;
            m_firstFrameTimer->stop();
            emit firstFrame();
        }
        emit receivedMessage(message);
        // A receiver may close or cut off this connection from within the signal; parsing then
        // stops.
        if (!m_socket)
            return;
    }
}

// The frame timer may fire after the frame has finished or the socket has gone; only a frame still
// open is cut off.
void Hl7Connection::cutOffSilentPeer()
{
    if (!m_inFrame || !m_socket)
        return;
    cutOff("Incomplete HL7 frame not finished within the time limit");
}

// Drops partial input, stops all three timers and aborts without flushing output; the socket
// object itself stays in m_socket.
void Hl7Connection::cutOff(const char* reason)
{
    if (!m_socket)
        return;
    LOG_WARN(hl7::serviceLogSource, m_descriptor) << reason << ". Close connection";
    m_buffer.clear();
    m_inFrame = false;
    m_frameTimer->stop();
    m_idleTimer->stop();
    m_firstFrameTimer->stop();
    m_socket->abort();
}

// Data is dropped silently when the connection is not open. An id already waiting to be sent is
// not written twice, and id -1 skips that check.
void Hl7Connection::sendData(qint64 id, QByteArray data)
{
    if (!isOpen())
        return;
    if (id != -1) {
        for (const PendingWrite& pending : m_pendingWrites) {
            if (pending.id == id)
                return;
        }
    }
    // A peer that does not read would make us keep everything written to it.
    if (m_socket->bytesToWrite() > 0 && m_socket->bytesToWrite() + data.size() > g_maxUnreadBytes) {
        cutOff("HL7 peer does not read what is written to it");
        return;
    }
    // Each write is queued with its size, so handleWritedBytes can tell when its last byte has
    // gone.
    m_pendingWrites.push_back({id, data.size()});
    m_socket->write(data);
}

// Subtracts written bytes from the pending writes in order. Each write fully covered emits
// sended(id), and the rest of the count moves on to the next write. With pending writes of 10 and
// 5 bytes and a count of 12, the first id is emitted and the second keeps 3 bytes remaining.
void Hl7Connection::handleWritedBytes(qint64 count)
{
    while (!m_pendingWrites.empty()) {
        PendingWrite& front = m_pendingWrites.front();
        if (front.remaining > count) {
            front.remaining -= count;
            return;
        }
        count -= front.remaining;
        const qint64 id = front.id;
        m_pendingWrites.pop_front();
        emit sended(id);
        // The connection turns idle only when nothing written is still queued and no frame is
        // being read.
        if (m_pendingWrites.empty() && !m_inFrame)
            setIdle(true);
        if (count == 0)
            return;
    }
}

// Emits idleChanged only on a real change and only for accepted connections.
void Hl7Connection::setIdle(bool idle)
{
    if (!m_accepted || idle == m_idle)
        return;
    m_idle = idle;
    emit idleChanged(idle);
}
