#pragma once

#include "core/ConnectionAdmission.h"
#include "http-server/Connection.h"
#include "http-server/Middleware.h"
#include "http-server/WorkPool.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <vector>

class QThread;
class QTimer;

namespace Http {

// An HTTP/1.1 server on a fixed set of worker threads, which read and
// answer the connections; handlers that work at length run on work
// pools instead, so that a worker is never kept from its other
// connections. A new connection goes
// to a worker that runs no request at the moment (the one with the fewest
// connections among them); each request passes the headers stage and then
// the request stage of middlewares. The middleware lists are filled before
// start() and only read afterwards, from every worker at once.
class Server : public QTcpServer
{
    Q_OBJECT
public:
    Server();
    ~Server() override;

    void addHeadersMiddleware(std::unique_ptr<HeadersMiddleware>&& middleware);
    void addRequestMiddleware(std::unique_ptr<RequestMiddleware>&& middleware);

    // Peers whose forwarding headers name the client (reverse proxies);
    // empty: every client is its TCP peer. Set before start().
    void setTrustedProxies(const QStringList& addresses) { m_options.trustedProxies = addresses; }
    void setTimeouts(const ConnectionTimeouts& timeouts) { m_options.timeouts = timeouts; }
    void setThreadCount(int count) { threadCount = qMax(1, count); }
    // Largest request body any connection keeps; see ConnectionOptions.
    void setMaxBodySize(qint64 bytes) { m_options.maxBodySize = bytes; }
    // Origins whose web pages may read the answers (cross-origin headers);
    // none by default. Set before start().
    void setCorsOrigins(const QStringList& origins) { m_options.corsOrigins = origins; }

    // The most connections open at once, in all and from one client
    // address; a connection above either is closed as soon as it is
    // accepted. Zero: the default of connectionLimits(). Set before start().
    void setConnectionLimits(int total, int perAddress);
    // The addresses of configured clients (trusted proxies are always
    // among them). Once set, a quarter of the total is kept for them: other
    // addresses, and every connection still without its first request head,
    // share the rest, and a configured client's new connection takes the
    // place of the oldest such waiting one rather than be refused (see
    // ConnectionAdmission). Called on the server's thread; set before start().
    void setKnownAddresses(std::function<bool(const QString&)> known) { m_known = std::move(known); }
    // Addresses whose password checks recently failed: their checks wait
    // behind those of every other address. Asked from any thread; set
    // before start().
    void setRecentlyFailed(std::function<bool(const QString&)> failed) { m_recentlyFailed = std::move(failed); }
    struct Limits
    {
        int total;
        int perAddress;
    };
    // Defaults from the process's file limit: this listener's share of it
    // (FileDescriptors::listenerShare, at most 4096), a quarter of that for
    // one address, so that files stay for storage, the database and the
    // other ports.
    static Limits connectionLimits();
    Limits limits() const { return m_limits; }

    bool start(const QHostAddress& address, quint16 port);
    void stop();

public slots:
    void deleteConnection();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    size_t chooseWorker();
    ConnectionAdmission::Id admit(qintptr descriptor, QString& address);
    bool isKnown(const QString& address) const;
    int checkRank(const QString& client) const;
    void acceptFailed(QAbstractSocket::SocketError error);
    void endPeerBursts(bool all);
    bool runStage(bool headersStage, const Request& request, Response& response) const;

    // Handlers that are not quick run here, never on a worker (see Work).
    std::unique_ptr<WorkPool> m_bulkPool;
    std::unique_ptr<WorkPool> m_searchPool;
    std::unique_ptr<WorkPool> m_checkPool;
    std::vector<QThread*> threads;
    std::vector<std::unique_ptr<WorkerLoad>> m_loads;
    std::vector<std::unique_ptr<HeadersMiddleware>> headersMiddlewares;
    std::vector<std::unique_ptr<RequestMiddleware>> requestMiddlewares;
    int threadCount;
    size_t m_nextWorker = 0;
    ConnectionOptions m_options;
    Limits m_configured{0, 0};
    Limits m_limits{0, 0};
    std::function<bool(const QString&)> m_known;
    std::function<bool(const QString&)> m_recentlyFailed;
    // Who holds the connections; the connections by their place, on the
    // server's thread only.
    ConnectionAdmission m_admission;
    QHash<ConnectionAdmission::Id, QPointer<Connection>> m_connections;
    PeerBursts m_peerLog;
    quint16 m_port = 0;
    QTimer* m_peerLogTimer = nullptr;
    int m_refused = 0;
    QElapsedTimer m_lastRefusalLog;
    // Kept open so that a connection can still be accepted and closed when
    // the process has run out of descriptors.
    int m_spareDescriptor = -1;
};

} // namespace Http
