#pragma once

#include "core/DatabaseConnectionPool.h"
#include "http-server/ResponseData.h"
#include "http-server/WorkPool.h"

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace Http {

struct Request;

// Writes the answer to the request being handled on a connection; at most
// one answer per request. Used only on its connection's worker thread.
class Response
{
public:
    Response(QTcpSocket* socket, Request* request);

    // Writes the status line, the headers (with a Content-Length, and the
    // cross-origin headers when the request comes from an allowed origin,
    // unless given) and the body. A HEAD request
    // and the codes without content (1xx, 204, 304) get the head alone.
    bool send(Code code, const Headers& headers, ResponseBody& body);
    bool send(ResponseData& data);
    // Also true once the answer has been handed to sendLater().
    bool isSent() const { return m_sent || bool(m_later); }
    // The status of the answer written; 0 before it is.
    int sentCode() const { return m_sent ? int(m_code) : 0; }

    // The answer is made by `make` on a work pool of the given kind, and
    // sent by the connection when it is ready; the chain ends here.
    using Maker = std::function<ResponseData()>;
    void sendLater(Work work, Maker make);
    bool hasLater() const { return bool(m_later); }
    Work laterWork() const { return m_laterWork; }
    Maker takeLater();

    // An answer parked by a middleware for a later one to send.
    void setDefaultResponse(std::unique_ptr<ResponseData>&& response);
    bool hasDefaultResponse() const { return bool(m_defaultResponse); }
    bool sendDefaultResponse();

    // A body that still has bytes to write once the socket drains.
    bool hasPendingBody() const { return bool(m_pendingBody); }
    // Writes the next window of the pending body; false on a failure, after
    // which the body cannot be completed.
    bool continueBody();

    // The body fell short of the length announced for it: the connection
    // must close, or the client would read the next answer as its rest.
    bool hasBodyFailed() const { return m_bodyFailed; }

    // While a handler runs on this thread: an answer it sends after one of
    // its database requests found no connection within the pool's wait
    // limit goes out as databaseBusy() instead. What the handler made of the
    // missing connection (a 500, a list left empty) is not what happened.
    void watchDatabaseWaits() { m_databaseWaits.emplace(); }
    void stopWatchingDatabaseWaits() { m_databaseWaits.reset(); }

    void reset();
    void bind(QTcpSocket* socket) { m_socket = socket; }
    // The origins (scheme, host and port as a browser writes them in
    // "Origin") whose pages may read the answers; none by default.
    void setCorsOrigins(const QStringList& origins) { m_corsOrigins = origins; }

private:
    QTcpSocket* m_socket;
    Request* m_request;
    QStringList m_corsOrigins;
    bool m_sent = false;
    Code m_code = Ok;
    bool m_bodyFailed = false;
    std::unique_ptr<ResponseData> m_defaultResponse;
    std::unique_ptr<BodyWriter> m_pendingBody;
    Maker m_later;
    Work m_laterWork = Work::Quick;
    std::optional<DatabaseConnectionPool::WaitWatch> m_databaseWaits;
};

} // namespace Http
