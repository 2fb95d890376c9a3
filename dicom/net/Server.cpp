#include "dicom/net/Server.h"

#include "core/FileDescriptors.h"
#include "core/Log.h"
#include "core/PeerBursts.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationLog.h"
#include "dicom/net/CallingAeTitles.h"
#include "dicom/net/HandOverLayer.h"
#include "dicom/net/NetworkSettings.h"
#include "dicom/net/PeerConnection.h"
#include "dicom/net/TlsLayer.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

namespace Dicom {

std::atomic<int> g_lastConnectionID{0};

namespace {

constexpr long maxReceivePduSize = 131072;
// How long a stop waits for the commands being served to answer.
constexpr qint64 stopGraceMs = 5000;
// How often the listener looks at the stop flag and the connection deadlines.
constexpr int listenerTickMs = 250;
// Seconds a finished association waits for the peer to close its end before
// closing ours; after a release the peer closes at once.
constexpr int dropWaitSeconds = 2;
// Connections accepted in one go before the listener looks at its waiting
// connections and deadlines again, so that a storm of connections that are
// refused at once cannot keep it from them.
constexpr int acceptsPerPass = 256;

// The toolkit takes a socket that we accepted only through one process-wide
// setting (dcmExternalSocketHandle). Every toolkit call that reads it (building
// an acceptor network, receiving an association) runs under this lock, and
// nothing under it waits on a peer: the request is in memory by then.
std::mutex& handOverMutex()
{
    static std::mutex mutex;
    return mutex;
}

void dropAssociation(T_ASC_Association* association, int waitSeconds)
{
    if (!association)
        return;
    ASC_dropSCPAssociation(association, waitSeconds);
    ASC_destroyAssociation(&association);
}

// The same listening socket the toolkit would bind: IPv4, any address.
int openListeningSocket(int port, QString& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QStringLiteral("TCP Initialization Error: ") + QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<quint16>(port));
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) < 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 || ::listen(fd, SOMAXCONN) < 0) {
        error = QStringLiteral("TCP Initialization Error: ") + QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

QString addressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

// One descriptor held back for the moment the process has none left: given
// up, it lets the listener accept the waiting connection and close it, so
// that the peer is refused instead of waiting in the backlog. Shared by
// every listener of the process under its mutex.
std::mutex spareMutex;
int spareDescriptor = -1; // guarded by spareMutex

void holdSpareDescriptor()
{
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spareDescriptor < 0)
        spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

// What the listener logs about peers: refused connections, and connections
// that ended before their association. One line when a burst from an
// address starts and one with its count when it has ended (see PeerBursts).
// Safe from any thread.
class Server::PeerLog
{
public:
    explicit PeerLog(const QString& serverName) : m_serverName(serverName) {}

    void refused(const QString& peer, const char* reason)
    {
        if (m_bursts.starts(peer, refusedKind))
            qWarning() << m_serverName << ": refusing connections from " << peer.toLatin1().constData() << ": "
                       << reason;
    }

    void failed(const QString& peer, const QString& error)
    {
        if (m_bursts.starts(peer, failedKind))
            qWarning() << m_serverName << ": cannot establish the association: " << peer.toLatin1().constData()
                       << ": " << error.toLocal8Bit().constData();
    }

    // Ends the bursts that have been quiet long enough, or all of them.
    void endBursts(bool all)
    {
        for (const PeerBursts::Ended& burst : m_bursts.ended(all)) {
            if (burst.kind == refusedKind)
                qWarning() << m_serverName << ": refused " << burst.count << " connections from "
                           << burst.peer.toLatin1().constData();
            else if (burst.count > 1)
                qWarning() << m_serverName << ": " << burst.count << " connections from "
                           << burst.peer.toLatin1().constData() << " ended before their association";
        }
    }

private:
    static constexpr const char* refusedKind = "refused";
    static constexpr const char* failedKind = "failed";
    const QString m_serverName;
    PeerBursts m_bursts;
};

// An accepted socket until a connection object takes it over. Closes it when
// its task never runs (skipped at destruction) or gives up before that.
struct AcceptedSocket
{
    AcceptedSocket(int socket, std::shared_ptr<WatchedSocket> watchedSocket, std::shared_ptr<ConnectionWatch> owner)
        : fd(socket), watched(std::move(watchedSocket)), watch(std::move(owner))
    {
    }
    ~AcceptedSocket()
    {
        if (fd < 0)
            return;
        watch->remove(watched.get());
        ::close(fd);
    }
    AcceptedSocket(const AcceptedSocket&) = delete;
    AcceptedSocket& operator=(const AcceptedSocket&) = delete;
    int release()
    {
        const int socket = fd;
        fd = -1;
        return socket;
    }

    int fd;
    std::shared_ptr<WatchedSocket> watched;
    std::shared_ptr<ConnectionWatch> watch;
    // What the listener has read of the association request so far.
    QByteArray request;
};

namespace {

enum class RequestProgress { Incomplete, Complete, Failed };

// Reads what has arrived of the association request without waiting, never
// past its end: the rest of the stream belongs to the association.
RequestProgress readRequest(AcceptedSocket& accepted, QString& error)
{
    using namespace AssociationRequest;
    char buffer[16384];
    for (;;) {
        const int have = accepted.request.size();
        quint64 want = quint64(headerLength - have);
        if (have >= headerLength) {
            const quint64 length = bodyLength(reinterpret_cast<const unsigned char*>(accepted.request.constData()));
            if (!lengthAllowed(length, error))
                return RequestProgress::Failed;
            want = headerLength + length - quint64(have);
            if (want == 0)
                return RequestProgress::Complete;
        }
        const ssize_t got = ::recv(accepted.fd, buffer, std::min<quint64>(want, sizeof(buffer)), MSG_DONTWAIT);
        if (got > 0) {
            accepted.request.append(buffer, static_cast<int>(got));
            continue;
        }
        if (got == 0) {
            error = peerClosed();
            return RequestProgress::Failed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return RequestProgress::Incomplete;
        error = readFailed(errno);
        return RequestProgress::Failed;
    }
}

} // namespace

struct Server::StartSignal
{
    std::promise<bool> promise;
    std::atomic<bool> reported{false};
};

Server::Server(QString name)
    : m_name(std::move(name)),
      m_watch(std::make_shared<ConnectionWatch>(m_name)),
      m_peerLog(std::make_unique<PeerLog>(m_name)),
      m_handOver(std::make_unique<HandOverLayer>())
{
    setConnectionLimits(m_limits);
    m_pool.setMaxThreadCount(300);
    // Without reverse look-ups the peer's presentation address is its numeric
    // IP address, which is what the AE-title checks compare.
    dcmDisableGethostbyaddr.set(OFTrue);
}

Server::~Server()
{
    stopListener();
    for (QFuture<void>& task : m_tasks)
        task.cancel();
    for (QFuture<void>& task : m_tasks)
        task.waitForFinished();
    m_pool.waitForDone();
    m_tasks.clear();
    m_middlewares.clear();
}

void Server::setAeTitle(const QString& aeTitle) { m_aeTitle = aeTitle; }

void Server::setConnectionLimits(const ConnectionLimits& limits)
{
    m_limits = limits;
    ConnectionAdmission::Limits admission;
    admission.strangers = limits.unassociatedTotal;
    admission.perAddress = limits.unassociatedPerAddress;
    m_watch->setLimits(admission);
}

void Server::limitToDescriptorShare()
{
    // The configured caps hold only as far as this port's share of the
    // descriptors allows; a quarter of the share stays for configured peers.
    const int share = FileDescriptors::listenerShare();
    ConnectionAdmission::Limits admission;
    admission.total = share;
    admission.strangers = std::max(1, std::min(m_limits.unassociatedTotal, share - share / 4));
    admission.perAddress = std::max(1, std::min(m_limits.unassociatedPerAddress, admission.strangers));
    m_watch->setLimits(admission);
    qInfo() << m_name << ": at most" << admission.total << "connections," << admission.strangers
            << "of them without an association," << admission.perAddress << "from one address";
}

void Server::setAbstractSyntaxes(char** uids, int count)
{
    m_abstractSyntaxes = uids;
    m_abstractSyntaxesCount = count;
}

void Server::setTransferSyntaxes(char** uids, int count)
{
    m_transferSyntaxes = uids;
    m_transferSyntaxesCount = count;
}

void Server::addRequestMiddleware(std::unique_ptr<RequestMiddleware>&& middleware)
{
    m_middlewares.push_back(std::move(middleware));
}

void Server::enableTls(const QString& privateKeyPath, const QString& certificatePath, const QStringList& trusted)
{
    m_tls = true;
    m_privateKeyPath = privateKeyPath;
    m_certificatePath = certificatePath;
    m_trustedCertificates = trusted;
}

bool Server::startListener(int port)
{
    m_port = port;
    m_lateRequest =
        QByteArray("no complete association request within ") + QByteArray::number(m_limits.requestSeconds) + " s";
    holdSpareDescriptor();
    limitToDescriptorShare();
    m_startSignal = std::make_shared<StartSignal>();
    std::future<bool> started = m_startSignal->promise.get_future();
    m_thread = std::thread(&Server::run, this);
    return started.get();
}

void Server::reportStarted(bool started)
{
    if (m_startSignal && !m_startSignal->reported.exchange(true))
        m_startSignal->promise.set_value(started);
}

void Server::requestStop()
{
    QWriteLocker locker(&m_lock);
    m_needStop = true;
}

void Server::stopListener()
{
    requestStop();
    wait();
}

void Server::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool Server::isNeedStop() const
{
    QReadLocker locker(&m_lock);
    return m_needStop;
}

void Server::run()
{
    if (!m_abstractSyntaxes || !m_transferSyntaxes) {
        qWarning() << m_name << ": does not have abstract syntaxes or transfer syntaxes";
        reportStarted(false);
        return;
    }
    qInfo() << m_name << " listen port " << m_port;

    if (!openNetwork()) {
        reportStarted(false);
        return;
    }

    if (m_tls) {
        m_tlsLayer = makeTlsLayer(NET_ACCEPTOR, m_privateKeyPath, m_certificatePath, m_trustedCertificates);
        m_tls = m_tlsLayer != nullptr;
        if (m_tls) {
            qInfo() << m_name << ": security mode is enabled";
        } else {
            qInfo() << m_name << ": can not initialize security layer; This port will be disabled";
            requestStop();
        }
    }
    // A port that serves nothing must not take connections either.
    const bool started = !isNeedStop();
    if (!started)
        closeNetwork();
    reportStarted(started);

    std::vector<pollfd> polled;
    std::vector<short> events;
    while (!isNeedStop()) {
        polled.assign(1, pollfd{m_listenSocket, POLLIN, 0});
        for (const std::shared_ptr<AcceptedSocket>& waiting : m_waiting)
            polled.push_back(pollfd{waiting->fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), listenerTickMs) > 0 && !isNeedStop()) {
            events.clear();
            for (size_t i = 1; i < polled.size(); ++i)
                events.push_back(polled[i].revents);
            serveWaiting(events);
            if (polled[0].revents & POLLIN)
                acceptConnections();
        }
        m_watch->cutExpired();
        dropCutWaiting();
        m_peerLog->endBursts(false);
        m_watch->endBursts(false);
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if (it->isFinished())
                it = m_tasks.erase(it);
            else
                ++it;
        }
    }

    closeNetwork();
    m_waiting.clear();
    m_peerLog->endBursts(true);
    m_watch->endBursts(true);
    qInfo() << m_name << " stopped";
}

bool Server::openNetwork()
{
    QString error;
    m_listenSocket = openListeningSocket(m_port, error);
    if (m_listenSocket < 0) {
        qWarning() << m_name << ": can not initialize network. Text: " << error.toLocal8Bit().constData();
        return false;
    }

    std::lock_guard<std::mutex> lock(handOverMutex());
    // With an outside socket set, the toolkit binds no listening socket of
    // its own: the port is ours alone, and the toolkit only builds the
    // associations of the connections we hand over.
    const DcmNativeSocketType previous = dcmExternalSocketHandle.get();
    dcmExternalSocketHandle.set(m_listenSocket);
    OFCondition condition = ASC_initializeNetwork(NET_ACCEPTOR, m_port, m_limits.requestSeconds, &m_network, 0);
    dcmExternalSocketHandle.set(previous);
    if (condition.good())
        condition = ASC_setTransportLayer(m_network, m_handOver.get(), 0);
    if (condition.bad()) {
        qWarning() << m_name << ": can not initialize network. Text: " << condition.text();
        if (m_network)
            ASC_dropNetwork(&m_network);
        m_network = nullptr;
        ::close(m_listenSocket);
        m_listenSocket = -1;
        return false;
    }
    return true;
}

void Server::closeNetwork()
{
    if (m_listenSocket >= 0) {
        ::close(m_listenSocket);
        m_listenSocket = -1;
    }
    // Blocked reads and writes on every open connection return now; each
    // association then ends on its own thread. A command being served gets a
    // few seconds to answer: outgoing associations are cut already, so a
    // retrieve ends at its next instance and sends its final counts.
    m_watch->cutAll(stopGraceMs);

    std::lock_guard<std::mutex> lock(handOverMutex());
    if (!m_network)
        return;
    const OFCondition condition = ASC_dropNetwork(&m_network);
    m_network = nullptr;
    if (condition.bad())
        qWarning() << m_name << ": can not drop network: " << condition.text();
    else
        qDebug() << m_name << ": dicom-network is dropped: " << condition.text();
}

void Server::acceptConnections()
{
    for (int pass = 0; pass < acceptsPerPass; ++pass) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const int fd = ::accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                refuseOneOverLimit();
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                qWarning() << m_name << ": cannot accept a connection: " << strerror(errno);
                // Whatever it is, it may last: give it a moment rather than
                // spin on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(listenerTickMs));
            }
            return;
        }
        const QString peer = addressText(from);
        auto watched = std::make_shared<WatchedSocket>(fd, peer);
        // Closes the socket whenever it is not kept.
        auto accepted = std::make_shared<AcceptedSocket>(fd, watched, m_watch);
        // A peer usually sends its request with the connection: read what is
        // there, so that it does not count against the caps a burst of
        // prompt peers from one host could otherwise reach.
        QString error;
        const RequestProgress progress = m_tls ? RequestProgress::Incomplete : readRequest(*accepted, error);
        if (progress == RequestProgress::Failed) {
            logFailedRequest(peer, error);
            continue;
        }
        if (const char* reason = admit(watched, progress == RequestProgress::Complete)) {
            m_peerLog->refused(peer, reason);
            continue;
        }
        watched->arm(watched->acceptedMs + qint64(m_limits.requestSeconds) * 1000, m_lateRequest.constData());
        m_watch->received(*watched, quint64(accepted->request.size()));
        if (progress == RequestProgress::Complete)
            startTask(accepted);
        else
            m_waiting.push_back(accepted);
    }
}

const char* Server::admit(const std::shared_ptr<WatchedSocket>& watched, bool requestComplete)
{
    // The descriptors this port holds are its own share of the reserve: a
    // flood on another port does not refuse this one's peers. Short of them,
    // a configured peer still takes a stranger's place.
    const bool descriptorsShort = !FileDescriptors::haveHeadroom(m_watch->count());
    const bool known = AETitlesCache::getInstance()->isKnownAddress(watched->peer, DICOM_PEER);
    // Which of the address's waiting connections gives way depends on what
    // each has sent; a configured peer's request that is in the socket but not
    // read yet must count, or its connection looks as silent as a flood's.
    if (known)
        catchUpWith(watched->peer);
    const char* refusal = m_watch->admit(watched, known, requestComplete, descriptorsShort);
    // The port's own words for the stranger pool's caps.
    if (refusal == ConnectionAdmission::TooManyFromAddress)
        return "too many connections without an association from this address";
    if (refusal == ConnectionAdmission::TooManyStrangers)
        return "too many connections without an association";
    return refusal;
}

void Server::startTask(const std::shared_ptr<AcceptedSocket>& accepted)
{
    if (!accepted->request.isEmpty())
        m_watch->requestComplete(*accepted->watched);
    m_tasks.append(QtConcurrent::run(&m_pool, [this, accepted]() { serveConnection(accepted); }));
}

void Server::refuseOneOverLimit()
{
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (spareDescriptor >= 0) {
            ::close(spareDescriptor);
            fd = ::accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    if (fd >= 0) {
        m_peerLog->refused(addressText(from), "no file descriptor is left");
        return;
    }
    // No spare to give up, or another thread took its place first: the peer
    // waits in the backlog until a descriptor is free; do not spin on it
    // meanwhile.
    holdSpareDescriptor();
    std::this_thread::sleep_for(std::chrono::milliseconds(listenerTickMs));
}

void Server::serveWaiting(const std::vector<short>& events)
{
    std::vector<std::shared_ptr<AcceptedSocket>> stillWaiting;
    for (size_t i = 0; i < m_waiting.size(); ++i) {
        const std::shared_ptr<AcceptedSocket>& accepted = m_waiting[i];
        const short revents = i < events.size() ? events[i] : 0;
        if (revents == 0 || accepted->watched->cut) {
            stillWaiting.push_back(accepted);
            continue;
        }
        // A plain request is read here, so that a thread is taken only by a
        // peer that has asked for its association. Over TLS the handshake
        // comes first, and that is a thread's work. What has arrived keeps
        // the connection from giving way to a configured peer's (see
        // ConnectionAdmission) while it goes on arriving.
        if (m_tls) {
            // Readable with nothing to read: the peer has gone before its
            // handshake, and its place is free at once rather than after a
            // thread has tried it.
            int pending = 0;
            if (::ioctl(accepted->fd, FIONREAD, &pending) != 0 || pending <= 0) {
                logFailedRequest(accepted->watched->peer, AssociationRequest::peerClosed());
                continue;
            }
            m_watch->received(*accepted->watched, quint64(pending));
        } else {
            QString error;
            const RequestProgress progress = readRequest(*accepted, error);
            if (progress == RequestProgress::Incomplete) {
                m_watch->received(*accepted->watched, quint64(accepted->request.size()));
                stillWaiting.push_back(accepted);
                continue;
            }
            if (progress == RequestProgress::Failed) {
                logFailedRequest(accepted->watched->peer, error);
                continue;
            }
        }
        startTask(accepted);
    }
    m_waiting.swap(stillWaiting);
}

void Server::catchUpWith(const QString& peer)
{
    std::vector<pollfd> polled;
    std::vector<size_t> indices;
    for (size_t i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting[i]->watched->peer != peer)
            continue;
        polled.push_back(pollfd{m_waiting[i]->fd, POLLIN, 0});
        indices.push_back(i);
    }
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0)
        return;
    std::vector<short> events(m_waiting.size(), 0);
    for (size_t i = 0; i < polled.size(); ++i)
        events[indices[i]] = polled[i].revents;
    serveWaiting(events);
}

void Server::logFailedRequest(const QString& peer, const QString& error) const
{
    m_peerLog->failed(peer, error);
}

void Server::dropCutWaiting()
{
    // The watch has logged each cut; closing needs no thread.
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [](const std::shared_ptr<AcceptedSocket>& waiting) { return waiting->watched->cut.load(); }),
                    m_waiting.end());
}

void Server::serveConnection(const std::shared_ptr<AcceptedSocket>& accepted)
{
    // Cut off while it waited for this thread: the watch has said why.
    if (isNeedStop() || accepted->watched->cut)
        return;
    const QString peer = accepted->watched->peer;
    std::unique_ptr<DcmTransportConnection> inner;
    if (m_tls)
        inner.reset(m_tlsLayer->createConnection(accepted->fd, OFTrue));
    else
        inner = std::make_unique<DcmTCPConnection>(accepted->fd);
    if (!inner) {
        logFailedRequest(peer, QStringLiteral("no TLS connection could be made"));
        return;
    }
    const int fd = accepted->release();
    auto connection = std::make_unique<PeerConnection>(std::move(inner), fd, accepted->watched, m_watch, m_limits);
    if (!accepted->request.isEmpty())
        connection->setReceivedRequest(accepted->request);
    QString error;
    if (!connection->receiveAssociationRequest(m_tls, error)) {
        logFailedRequest(peer, error);
        return;
    }
    PeerConnection* raw = connection.get();
    T_ASC_Association* association = receiveAssociation(std::move(connection));
    if (!association)
        return;
    acceptContexts(association);
    handleConnection(association, raw);
}

T_ASC_Association* Server::receiveAssociation(std::unique_ptr<PeerConnection> connection)
{
    T_ASC_Association* association = nullptr;
    OFCondition condition = EC_Normal;
    std::unique_ptr<PeerConnection> notTaken;
    {
        std::lock_guard<std::mutex> lock(handOverMutex());
        // The listener has ended: the connection closes with notTaken.
        if (!m_network)
            return nullptr;
        PeerConnection* raw = connection.get();
        const int fd = raw->socket();
        raw->setHandOver(true);
        m_handOver->offer(std::move(connection));
        const DcmNativeSocketType previous = dcmExternalSocketHandle.get();
        dcmExternalSocketHandle.set(fd);
        condition = ASC_receiveAssociation(m_network, &association, maxReceivePduSize, nullptr, nullptr,
                                           m_tls ? OFTrue : OFFalse, DUL_NOBLOCK, 0);
        dcmExternalSocketHandle.set(previous);
        notTaken = m_handOver->withdraw();
        if (condition.good())
            raw->setHandOver(false);
    }
    if (condition.bad()) {
        qWarning() << m_name << ": cannot establish the association: " << condition.text();
        // Nothing was sent to this peer that it must read first: close at once.
        if (association) {
            ASC_dropAssociation(association);
            ASC_destroyAssociation(&association);
        }
        return nullptr;
    }
    return association;
}

void Server::acceptContexts(T_ASC_Association* association)
{
    OFCondition condition = ASC_setAPTitles(association->params, nullptr, nullptr, m_aeTitle.toLocal8Bit().constData());
    if (condition.bad())
        qWarning() << m_name << ": cannot set AETitles: " << condition.text();

    condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
        association->params, const_cast<const char**>(m_abstractSyntaxes), m_abstractSyntaxesCount,
        const_cast<const char**>(m_transferSyntaxes), m_transferSyntaxesCount);
    if (condition.bad())
        qWarning() << m_name << ": cannot accept contexts from association with preffered transfer syntaxes. Error: "
                   << condition.text();

    // A C-GET requester proposes its storage contexts in the SCP role, so
    // that the instances can come back on its own association: grant it.
    const int contexts = ASC_countPresentationContexts(association->params);
    for (int i = 0; i < contexts; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(association->params, i, &context).bad()
            || context.resultReason != ASC_P_ACCEPTANCE
            || (context.proposedRole != ASC_SC_ROLE_SCP && context.proposedRole != ASC_SC_ROLE_SCUSCP)
            || !dcmIsaStorageSOPClassUID(context.abstractSyntax, ESSC_All))
            continue;
        condition = ASC_acceptPresentationContext(association->params, context.presentationContextID,
                                                  context.acceptedTransferSyntax, context.proposedRole);
        if (condition.bad())
            qWarning() << m_name << ": cannot accept the SCP role for " << context.abstractSyntax << ": "
                       << condition.text();
    }
}

void Server::handleConnection(T_ASC_Association* association, PeerConnection* connection)
{
    char callingTitle[17] = {};
    char calledTitle[17] = {};
    ASC_getAPTitles(association->params, callingTitle, sizeof(callingTitle), calledTitle, sizeof(calledTitle),
                    nullptr, 0);

    // A rejected peer gets its answer and the connection is closed right
    // after: waiting for it to hang up would let any peer hold a pool thread.
    if (m_aeTitle != QString::fromLocal8Bit(calledTitle)) {
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                         ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        dropAssociation(association, 0);
        qDebug() << "Incoming DICOM Association rejected: Called AE Title mismatch. Received: '" << calledTitle
                 << "'";
        return;
    }

    const QString callingHost = QString::fromLatin1(association->params->DULparams.callingPresentationAddress);
    if (!checkTitles(callingTitle, callingHost)) {
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                         ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        dropAssociation(association, 0);
        return;
    }

    const int connectionId = ++g_lastConnectionID;

    OFCondition loopCondition = ASC_acknowledgeAssociation(association, nullptr, nullptr);
    if (loopCondition.bad())
        QV_ASSOC_LINE(warning, m_name, connectionId)
            << ": can not acknowledge the association: " << loopCondition.text();

    while (loopCondition.good()) {
        if (isNeedStop()) {
            ASC_abortAssociation(association);
            break;
        }
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message;
        DcmDataset* statusDetail = nullptr;
        connection->expectCommand();
        const OFCondition received = DIMSE_receiveCommand(association, DIMSE_BLOCKING, 0, &presentationContextId,
                                                          &message, &statusDetail);
        const bool commandBegun = connection->commandBegun();
        connection->commandReceived();
        if (received == DUL_PEERABORTEDASSOCIATION) {
            QV_ASSOC_LINE(info, m_name, connectionId) << ": peer aborted association";
            delete statusDetail;
            break;
        }
        if (received == DUL_PEERREQUESTEDRELEASE && commandBegun) {
            abortReleaseMidMessage(association, connectionId);
            delete statusDetail;
            return;
        }
        if (received == DUL_PEERREQUESTEDRELEASE) {
            const OFCondition released = ASC_acknowledgeRelease(association);
            if (released.bad())
                QV_ASSOC_LINE(warning, m_name, connectionId) << " can not release ack. " << released.text();
            delete statusDetail;
            break;
        }
        if (received.bad()) {
            QV_ASSOC_LINE(warning, m_name, connectionId) << " can not receive command. Text: " << received.text();
            ASC_abortAssociation(association);
            delete statusDetail;
            break;
        }
        connection->setServing(true);
        for (const auto& middleware : m_middlewares) {
            const MiddlewareResult result =
                middleware->processRequest(association, &message, presentationContextId, connectionId);
            if (result.isHandled()) {
                loopCondition = result.getCondition();
                break;
            }
        }
        connection->setServing(false);
        delete statusDetail;
        // The release came while the handler read its data set.
        if (connection->releaseRequested()) {
            abortReleaseMidMessage(association, connectionId);
            return;
        }
    }
    dropAssociation(association, dropWaitSeconds);
}

void Server::abortReleaseMidMessage(T_ASC_Association* association, int connectionId)
{
    // A release may only follow whole messages; an abort tells the peer at
    // once that the message it broke off was not taken.
    QV_ASSOC_LINE(warning, m_name, connectionId)
        << ": the peer asked for a release in the middle of a message; aborting the association";
    ASC_abortAssociation(association);
    dropAssociation(association, 0);
}

bool Server::checkTitles(const char* callingAeTitle, const QString& callingHost) const
{
    const QString title = QString::fromLocal8Bit(callingAeTitle);
    if (findCaller(title, callingHost).kind != CallerKind::None)
        return true;
    if (NetworkSettings::acceptUnknown())
        return true;
    LOG_INFO(LogRanks::dicomCore, -1) << " " << m_name << " can not find calling \"" << title
                                      << "\". Association will be rejected";
    return false;
}

} // namespace Dicom
