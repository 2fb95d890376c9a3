#pragma once

#include "dicom/net/ConnectionWatch.h"
#include "dicom/net/RequestMiddleware.h"

#include <QFuture>
#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct T_ASC_Network;
struct T_ASC_Association;
class DcmTLSTransportLayer;

namespace Dicom {

class HandOverLayer;
class PeerConnection;
struct AcceptedSocket;

// The last connection number handed out; shared by every server of the
// process, so numbers are unique across all DICOM ports.
extern std::atomic<int> g_lastConnectionID;

// The DICOM acceptor of one network service: a listener thread that accepts
// TCP connections and runs each on its own thread pool, where the TLS
// handshake and the association request are read, the association for one
// called AE title is admitted, and every received command passes the
// middleware chain.
//
// The listener only accepts and keeps the connection watch: every wait on a
// peer has a deadline there (ConnectionLimits), and a stop cuts every open
// connection: a peer never holds the listener, and a pool thread only
// until its deadline. A connection waits on the listener, without a thread,
// until its peer sends something; its request deadline runs from accept().
// Connections still without an association are capped per peer address and
// in total (ConnectionAdmission's stranger pool); one over is closed at once,
// unless it comes from a configured peer's address, for which a waiting
// connection of the address that holds the most gives way: the one that has
// sent least, after what has arrived on them has been read. Short of
// descriptors, only a configured peer's connection is kept, in a stranger's
// place.
// Refusals and failed requests are logged once per burst and address.
//
// Threads: the owner's thread (configuration, start, stop, destruction), the
// listener thread (accept loop, watch, waiting connections, refusal log and
// the task list) and up to 300 pool
// threads. m_lock guards the stop flag. The toolkit network is used under
// the process-wide hand-over lock (see Server.cpp). The middlewares and the
// limits are read-only once the listener runs.
class Server
{
public:
    explicit Server(QString name);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void setAeTitle(const QString& aeTitle);
    // The tables are kept, not copied: they must outlive the server.
    void setAbstractSyntaxes(char** uids, int count);
    void setTransferSyntaxes(char** uids, int count);
    void addRequestMiddleware(std::unique_ptr<RequestMiddleware>&& middleware);
    // Serve over TLS; called once, before startListener.
    void enableTls(const QString& privateKeyPath, const QString& certificatePath, const QStringList& trusted);
    // Called before startListener; the defaults suit real peers.
    void setConnectionLimits(const ConnectionLimits& limits);

    const QString& getServerName() const { return m_name; }
    const QString& aeTitle() const { return m_aeTitle; }
    int maxThreadCount() const { return m_pool.maxThreadCount(); }
    int activeThreadCount() const { return m_pool.activeThreadCount(); }
    // Connections accepted and not yet closed.
    int openConnectionCount() const { return m_watch->count(); }

    // Starts the listener thread and waits until it has bound the port and,
    // in secure mode, installed its TLS layer. False when either failed: the
    // port then serves nothing.
    bool startListener(int port);
    void stopListener();
    void wait();
    bool isNeedStop() const;

private:
    void run();
    bool openNetwork();
    void closeNetwork();
    void acceptConnections();
    void refuseOneOverLimit();
    void limitToDescriptorShare();
    // Gives the connection its place; why it may not be kept, or null.
    const char* admit(const std::shared_ptr<WatchedSocket>& watched, bool requestComplete);
    void startTask(const std::shared_ptr<AcceptedSocket>& accepted);
    void serveWaiting(const std::vector<short>& events);
    // Serves what has arrived on the waiting connections from this address.
    void catchUpWith(const QString& peer);
    void logFailedRequest(const QString& peer, const QString& error) const;
    void dropCutWaiting();
    void serveConnection(const std::shared_ptr<AcceptedSocket>& accepted);
    T_ASC_Association* receiveAssociation(std::unique_ptr<PeerConnection> connection);
    void acceptContexts(T_ASC_Association* association);
    void handleConnection(T_ASC_Association* association, PeerConnection* connection);
    void abortReleaseMidMessage(T_ASC_Association* association, int connectionId);
    bool checkTitles(const char* callingAeTitle, const QString& callingHost) const;
    void requestStop();
    void reportStarted(bool started);

    std::vector<std::unique_ptr<RequestMiddleware>> m_middlewares;
    QThreadPool m_pool;
    bool m_needStop = false;
    mutable QReadWriteLock m_lock;
    int m_port = 0;
    char** m_abstractSyntaxes = nullptr;
    int m_abstractSyntaxesCount = 0;
    char** m_transferSyntaxes = nullptr;
    int m_transferSyntaxesCount = 0;
    QString m_name;
    QString m_aeTitle;
    std::thread m_thread;
    QList<QFuture<void>> m_tasks;

    ConnectionLimits m_limits;
    std::shared_ptr<ConnectionWatch> m_watch;
    // Accepted connections whose peer has sent nothing yet; listener thread
    // only.
    std::vector<std::shared_ptr<AcceptedSocket>> m_waiting;
    class PeerLog;
    std::unique_ptr<PeerLog> m_peerLog;
    // The reason of a request deadline cut; lives as long as the server.
    QByteArray m_lateRequest;
    int m_listenSocket = -1;
    // Both under the hand-over lock; the network is dropped when the
    // listener ends, and a task that comes later finds it null.
    T_ASC_Network* m_network = nullptr;
    std::unique_ptr<HandOverLayer> m_handOver;
    std::unique_ptr<DcmTLSTransportLayer> m_tlsLayer;

    bool m_tls = false;
    QString m_privateKeyPath;
    QString m_certificatePath;
    QStringList m_trustedCertificates;

    // Start-up hand-over from the listener thread to startListener.
    struct StartSignal;
    std::shared_ptr<StartSignal> m_startSignal;
};

} // namespace Dicom
