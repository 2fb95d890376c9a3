#include "http-server/Server.h"

#include "core/FileDescriptors.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Http {

namespace {
// A refusal is logged at most this often, with the count since the last.
constexpr qint64 RefusalLogMs = 10000;
// After the process ran out of descriptors, accepting resumes this late.
constexpr int AcceptRetryMs = 100;
// How often the counts of ended bursts of client faults are written.
constexpr int PeerLogIntervalMs = 1000;

int openSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
} // namespace

// A pool's threads. Bulk work uses every core, and one client gets half of
// them, never more: a retrieve that transcodes holds its threads for
// seconds. Searches wait mostly on the database and are short (so a small
// machine has more threads than cores): one client gets a quarter of the
// threads whatever others do, and more while a quarter stay idle for
// clients arriving meanwhile. As many more start only for clients that ask
// with nothing running (each such client one at most): while other clients
// keep the pool busy with searches that take the database for seconds, one
// asking a search at a time is still answered at once, and a client's share
// bounds the database time it takes.
// Password checks take half the cores, so that the workers still answer
// while they all run, and one address never holds more than one; one more
// thread is kept for the configured clients, and each lower rank keeps one
// from the ranks above it (see checkRank).
namespace {
int bulkThreads() { return qMax(2, QThread::idealThreadCount()); }
int searchThreads() { return qMax(8, QThread::idealThreadCount()); }
int checkThreads() { return qMax(2, QThread::idealThreadCount() / 2) + 1; }
} // namespace

Server::Server()
    : m_bulkPool(std::make_unique<WorkPool>(bulkThreads(), bulkThreads() / 2, bulkThreads()))
    , m_searchPool(std::make_unique<WorkPool>(searchThreads(), searchThreads() / 4, searchThreads() / 4,
                                              WorkPool::Rank(), 0, searchThreads()))
    , m_checkPool(std::make_unique<WorkPool>(
          checkThreads(), 1, checkThreads(), [this](const QString& client) { return checkRank(client); }, 1))
    , threadCount(QThread::idealThreadCount())
{
    m_options.bulkPool = m_bulkPool.get();
    m_options.searchPool = m_searchPool.get();
    m_options.peerLog = &m_peerLog;
    m_options.checkPool = m_checkPool.get();
    connect(this, &QTcpServer::acceptError, this, &Server::acceptFailed);
}

Server::~Server()
{
    stop();
    requestMiddlewares.clear();
    headersMiddlewares.clear();
    if (m_spareDescriptor >= 0)
        ::close(m_spareDescriptor);
}

void Server::addHeadersMiddleware(std::unique_ptr<HeadersMiddleware>&& middleware)
{
    headersMiddlewares.push_back(std::move(middleware));
}

void Server::addRequestMiddleware(std::unique_ptr<RequestMiddleware>&& middleware)
{
    requestMiddlewares.push_back(std::move(middleware));
}

void Server::setConnectionLimits(int total, int perAddress) { m_configured = Limits{total, perAddress}; }

Server::Limits Server::connectionLimits()
{
    const int total = qBound(16, FileDescriptors::listenerShare(), 4096);
    return Limits{total, qBound(4, total / 4, 256)};
}

bool Server::start(const QHostAddress& address, quint16 port)
{
    if (!listen(address, port)) {
        qCritical("failed to listen on port %d", int(port));
        return false;
    }
    // The accept queue is the one place every client shares before the
    // admission tells strangers from known clients: Qt's 50 places are
    // filled by a burst of strangers at once, and then a known client's
    // connection waits for its SYN to be sent again (1 s, then 3 s). The
    // system's largest queue, as on the DICOM ports.
    ::listen(int(socketDescriptor()), SOMAXCONN);
    m_port = serverPort();
    const Limits defaults = connectionLimits();
    m_limits = Limits{m_configured.total > 0 ? m_configured.total : defaults.total,
                      m_configured.perAddress > 0 ? m_configured.perAddress : defaults.perAddress};
    if (m_spareDescriptor < 0)
        m_spareDescriptor = openSpareDescriptor();
    ConnectionAdmission::Limits admission;
    admission.total = m_limits.total;
    admission.strangers = m_known ? m_limits.total - m_limits.total / 4 : m_limits.total;
    admission.perAddress = m_limits.perAddress;
    admission.countsServedStrangers = true;
    m_admission.setLimits(admission);
    qInfo("HTTP port %d: %d threads, at most %d connections, %d of them for strangers, %d from one address",
          int(port), threadCount, admission.total, admission.strangers, m_limits.perAddress);
    // Every worker starts now, while descriptors are plentiful: a thread's
    // event loop needs some of its own, and one that cannot have them ends
    // the process. The loop exists once the thread has its dispatcher.
    m_loads.clear();
    for (int i = 0; i < threadCount; ++i) {
        auto* thread = new QThread();
        thread->start();
        threads.push_back(thread);
        m_loads.push_back(std::make_unique<WorkerLoad>());
    }
    if (!m_peerLogTimer) {
        m_peerLogTimer = new QTimer(this);
        connect(m_peerLogTimer, &QTimer::timeout, this, [this] { endPeerBursts(false); });
    }
    m_peerLogTimer->start(PeerLogIntervalMs);
    QDeadlineTimer deadline(5000);
    for (QThread* thread : threads) {
        while (!thread->eventDispatcher() && !deadline.hasExpired())
            QThread::msleep(1);
    }
    return true;
}

void Server::stop()
{
    close();
    // Work in flight answers to its connection, which must still exist.
    m_bulkPool->stop();
    m_searchPool->stop();
    m_checkPool->stop();
    // A finishing worker stops its connections (finished → stopListening)
    // and deletes them before its thread ends.
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    threads.clear();
    m_connections.clear();
    m_admission.clear();
    if (m_peerLogTimer)
        m_peerLogTimer->stop();
    endPeerBursts(true);
}

void Server::endPeerBursts(bool all)
{
    for (const PeerBursts::Ended& burst : m_peerLog.ended(all)) {
        if (burst.count > 1)
            qWarning("port %d: %d %s from %s", int(m_port), burst.count, burst.kind,
                     qUtf8Printable(burst.peer));
    }
}

// A worker that runs no request, so that the new connection is not kept
// waiting behind a long one; when all are busy, the one busy for the
// shortest time, which is the likeliest to be done soon. Among equals the
// one with the fewest connections; ties go round, to spread the load.
size_t Server::chooseWorker()
{
    const size_t count = threads.size();
    size_t best = m_nextWorker % count;
    qint64 bestBusy = m_loads[best]->busyFor();
    for (size_t step = 1; step < count; ++step) {
        const size_t i = (m_nextWorker + step) % count;
        const qint64 busy = m_loads[i]->busyFor();
        if (busy < bestBusy || (busy == bestBusy && m_loads[i]->connections < m_loads[best]->connections)) {
            best = i;
            bestBusy = busy;
        }
    }
    m_nextWorker = (best + 1) % count;
    return best;
}

bool Server::isKnown(const QString& address) const
{
    if (m_known && m_known(address))
        return true;
    // A reverse proxy speaks for the clients behind it.
    for (const QString& proxy : m_options.trustedProxies) {
        if (normalisedAddress(proxy) == address)
            return true;
    }
    return false;
}

// Configured clients first, then addresses without recent failures; an
// address that keeps failing waits behind everyone else.
int Server::checkRank(const QString& client) const
{
    const int failing = m_recentlyFailed && m_recentlyFailed(client) ? 2 : 0;
    return failing + (isKnown(client) ? 0 : 1);
}

ConnectionAdmission::Id Server::admit(qintptr descriptor, QString& address)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        address = normalisedAddress(QHostAddress(reinterpret_cast<sockaddr*>(&peer)).toString());
    // The connections this port holds are its own share of the descriptor
    // reserve, as on the DICOM ports.
    const bool descriptorsShort = !FileDescriptors::haveHeadroom(m_connections.size());
    const ConnectionAdmission::Admission admission =
        m_admission.admit(address, isKnown(address), false, descriptorsShort);
    for (const ConnectionAdmission::Id displaced : admission.displaced) {
        if (const QPointer<Connection> connection = m_connections.take(displaced))
            QMetaObject::invokeMethod(connection, &Connection::cutOff, Qt::QueuedConnection);
    }
    if (admission.refusal == nullptr)
        return admission.id;
    ++m_refused;
    if (!m_lastRefusalLog.isValid() || m_lastRefusalLog.elapsed() >= RefusalLogMs) {
        const ConnectionAdmission::Counts open = m_admission.counts();
        qWarning("port %d: %d connections refused, the last from %s: %s (%d open, %d in the strangers' share, %d "
                 "from that address; limits %d and %d)",
                 int(serverPort()), m_refused, qUtf8Printable(address), admission.refusal, open.strangers + open.known,
                 open.strangers, m_admission.strangersFrom(address), m_limits.total, m_limits.perAddress);
        m_refused = 0;
        m_lastRefusalLog.start();
    }
    return 0;
}

// Qt stops accepting after a failed accept. Out of descriptors, the waiting
// connection is taken with the spare descriptor and closed, so that it does
// not wait in vain; accepting resumes shortly after.
void Server::acceptFailed(QAbstractSocket::SocketError error)
{
    qWarning("port %d: accepting a connection failed: %s", int(serverPort()), qUtf8Printable(errorString()));
    if (error == QAbstractSocket::SocketResourceError && m_spareDescriptor >= 0) {
        ::close(m_spareDescriptor);
        const int waiting = ::accept(int(socketDescriptor()), nullptr, nullptr);
        if (waiting >= 0)
            ::close(waiting);
        m_spareDescriptor = openSpareDescriptor();
    }
    QTimer::singleShot(AcceptRetryMs, this, [this] {
        if (isListening())
            resumeAccepting();
    });
}

void Server::incomingConnection(qintptr descriptor)
{
    QString address;
    const ConnectionAdmission::Id id = threads.empty() ? 0 : admit(descriptor, address);
    if (id == 0) {
        ::close(int(descriptor));
        return;
    }
    const size_t index = chooseWorker();
    QThread* worker = threads[index];
    auto* connection = new Connection(descriptor, m_options, m_loads[index].get());
    connection->setAdmission(&m_admission, id);
    connection->moveToThread(worker);

    connect(connection, &Connection::disconnected, this, &Server::deleteConnection, Qt::QueuedConnection);
    m_connections.insert(id, connection);
    connect(
        connection, &Connection::disconnected, this,
        [this, id] {
            m_connections.remove(id);
            m_admission.release(id);
        },
        Qt::QueuedConnection);
    // The connection is deleted on its own thread, also when the worker ends.
    connect(connection, &Connection::disconnected, connection, &QObject::deleteLater);
    connect(worker, &QThread::finished, connection, &Connection::stopListening);
    connect(worker, &QThread::finished, connection, &QObject::deleteLater);

    connection->setHeadersCallback(
        [this](const Request& request, Response& response) { return runStage(true, request, response); });
    connection->setRequestCallback(
        [this](const Request& request, Response& response) { return runStage(false, request, response); });

    // The socket is adopted on the worker, so that it and its notifiers
    // belong to that thread from the start.
    QMetaObject::invokeMethod(connection, &Connection::startListening, Qt::QueuedConnection);
}

void Server::deleteConnection() { qDebug("connection is closed"); }

// True when the stage aborted. Handled wins over aborted, and an answer that
// has been sent ends the stage whatever the middleware returned.
bool Server::runStage(bool headersStage, const Request& request, Response& response) const
{
    const size_t count = headersStage ? headersMiddlewares.size() : requestMiddlewares.size();
    for (size_t i = 0; i < count; ++i) {
        const MiddlewareResult result = headersStage ? headersMiddlewares[i]->processHeaders(request, response)
                                                     : requestMiddlewares[i]->processRequest(request, response);
        if (result.isHandled() || response.isSent())
            return false;
        if (result.isAborted())
            return true;
    }
    return false;
}

} // namespace Http
