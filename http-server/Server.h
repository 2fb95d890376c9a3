#pragma once

#include "http-server/Connection.h"
#include "http-server/Middleware.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>

#include <memory>
#include <vector>

class QThread;

namespace Http {

// An HTTP/1.1 server on a fixed set of worker threads. Accepted connections
// go to the workers strictly in turn; each request passes the headers stage
// and then the request stage of middlewares. The middleware lists are filled
// before start() and only read afterwards, from every worker at once.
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
    void setTrustedProxies(const QStringList& addresses) { m_trustedProxies = addresses; }
    void setTimeouts(const ConnectionTimeouts& timeouts) { m_timeouts = timeouts; }
    void setThreadCount(int count) { threadCount = qMax(1, count); }
    // Largest request body any connection keeps; see Connection::setMaxBodySize.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }

    bool start(const QHostAddress& address, quint16 port);
    void stop();

public slots:
    void deleteConnection();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QThread* nextThread();
    bool runStage(bool headersStage, const Request& request, Response& response) const;

    std::vector<QThread*> threads;
    std::vector<std::unique_ptr<HeadersMiddleware>> headersMiddlewares;
    std::vector<std::unique_ptr<RequestMiddleware>> requestMiddlewares;
    int threadCount;
    int currentThread = -1;
    QStringList m_trustedProxies;
    ConnectionTimeouts m_timeouts;
    qint64 m_maxBodySize = -1;
};

} // namespace Http
