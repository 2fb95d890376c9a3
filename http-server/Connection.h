#pragma once

#include "core/ConnectionAdmission.h"
#include "core/PeerBursts.h"
#include "http-server/Request.h"
#include "http-server/Response.h"
#include "http-server/WorkPool.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <http_parser.h>

#include <atomic>
#include <functional>

class QTcpSocket;
class QTimer;

namespace Http {

// How long a connection may wait on its peer. Every wait is bounded, so a
// client that stalls or dribbles its request cannot hold a connection.
struct ConnectionTimeouts
{
    // No request begun and nothing left to write.
    int idleMs = 120000;
    // From a request's first byte to the end of its header block, whatever
    // the pace of the bytes in between.
    int headerMs = 30000;
    // Longest pause within a request body, and while an answer is written.
    int transferMs = 120000;
};

// What the server knows about one worker thread, read when it chooses the
// worker of a new connection and written by that worker's connections.
struct WorkerLoad
{
    // Connections that run a stage of a request or write an answer now,
    // and since when (steady clock, milliseconds) the worker is busy.
    std::atomic<int> busy{0};
    std::atomic<qint64> busySince{0};
    std::atomic<int> connections{0};

    // How long the worker has been busy; 0 when it is idle.
    qint64 busyFor() const;
    void enter();
    void leave();
};

// The kinds of log lines a connection counts per client address and burst;
// their texts name them in the server's count lines.
namespace ConnectionLines {
extern const char* const SocketError;
extern const char* const ParserError;
extern const char* const NoProgress;
} // namespace ConnectionLines

// The options a server gives each of its connections.
struct ConnectionOptions
{
    QStringList trustedProxies;
    ConnectionTimeouts timeouts;
    // Largest body kept, whatever the headers declared (a chunked body
    // declares none); a larger one is answered 413. Negative: no limit of
    // the service, but a body held in memory still stops at
    // MaxInMemoryBody.
    qint64 maxBodySize = -1;
    QStringList corsOrigins;
    // The server's pools for handlers that are not quick; without one the
    // handler runs on the connection's thread.
    WorkPool* bulkPool = nullptr;
    WorkPool* searchPool = nullptr;
    // Where what a client does wrong is counted, so that the log has one
    // line per address and burst (the server writes the counts).
    PeerBursts* peerLog = nullptr;
    WorkPool* checkPool = nullptr;
};

// One accepted TCP connection on its worker thread: assembles each request
// from the parser's callbacks, runs the two middleware stages and writes the
// answers in request order. Everything here runs on the worker thread,
// except the constructor.
class Connection : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<bool(const Request&, Response&)>;

    Connection(qintptr descriptor, const ConnectionOptions& options, WorkerLoad* load);
    ~Connection() override;

    void setHeadersCallback(const Callback& callback) { m_headersCallback = callback; }
    void setRequestCallback(const Callback& callback) { m_requestCallback = callback; }
    // The place the server gave this connection; told how its requests
    // fare, from this connection's thread. Set before startListening().
    void setAdmission(ConnectionAdmission* admission, ConnectionAdmission::Id id)
    {
        m_admission = admission;
        m_admissionId = id;
    }

    // Limits of the request head: a longer target is answered 414, a
    // longer header block 431.
    static constexpr int MaxTargetBytes = 16 * 1024;
    static constexpr int MaxHeadBytes = 64 * 1024;
    // A body held in memory never grows past this, whatever the service's
    // limit: bodies that large go to a body sink.
    static constexpr qint64 MaxInMemoryBody = qint64(1) << 30;

    // A connection whose requests were all refused (not authorised,
    // forbidden) is a stranger's, whatever its address: it waits this long
    // for its next request.
    static constexpr int RefusedIdleMs = 3000;

signals:
    void disconnected();

public slots:
    // Closes the connection at once (a reset), from its own thread.
    void cutOff();
    // Adopts the descriptor; call on the worker thread.
    void startListening();
    void stopListening();
    void parse();
    void socketError(QAbstractSocket::SocketError error);

private:
    enum class Phase { Idle, Head, Body };

    int firstRequestLimitMs() const;

    static int onMessageBegin(http_parser* parser);
    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    static Connection* instance(http_parser* parser) { return static_cast<Connection*>(parser->data); }
    static const http_parser_settings HttpParserSettings;
    // The most a declared Content-Length reserves up front.
    static constexpr qint64 MaxBodyReserve = qint64(256) << 20;

    void parseInput();
    void execute(const QByteArray& data);
    void saveHeader();
    bool handleHeaders();
    bool handleRequest();
    bool runCallback(const Callback& callback, const char* stage);
    // Answers a request the server will not read on; dropRest ends the
    // connection after the answer without reading what the client still
    // sends of the request.
    void refuse(Code code);
    void dropRest();
    // Whether a line about this client is due: the first of its burst.
    bool burstStarts(const char* kind) const;
    bool checkHead(http_parser* parser);
    void sendContinue();
    bool writeBody(const char* at, size_t length);
    void bytesWritten();
    void answerComplete();
    // The request's answer has been handed to the socket whole; tells the
    // admission how the request fared, once per request.
    void requestDone();
    void linger();
    void discardInput();
    void checkTimeout();
    // Hands the request's answer to a work pool; finishLater() sends it
    // back on this thread.
    void startLater();
    void finishLater(const std::shared_ptr<ResponseData>& answer);

    qintptr m_descriptor;
    QTcpSocket* m_socket = nullptr;
    QString m_peerAddress;
    const ConnectionOptions m_options;
    WorkerLoad* const m_load;
    Request m_request;
    // Body bytes handed to the request's body sink so far.
    qint64 m_bodyReceived = 0;
    Response m_response;
    QByteArray m_url;
    QByteArray m_currentHeaderField;
    QByteArray m_currentHeaderValue;
    bool m_valuePending = false;
    // Bytes of the current request head (target and header lines).
    int m_headBytes = 0;
    // Why the parser was stopped in a callback, when the client gets an
    // answer for it.
    Code m_failure = Ok;
    http_parser m_parser;
    Callback m_headersCallback;
    Callback m_requestCallback;

    // Set while the parser waits for an answer's body to be written; the
    // bytes after the answered request wait in m_input.
    bool m_paused = false;
    QByteArray m_input;
    // Where parse() reads the socket into; m_executing guards it while the
    // parser works on it.
    QByteArray m_readBuffer;
    bool m_executing = false;
    // The request asked for the connection to end after its answer.
    bool m_closeAfterAnswer = false;
    // The rest of the request is not read: after the answer the sending
    // side is closed and what still arrives is dropped, so that a client
    // still sending its body reads the answer before the connection ends.
    // The drop goes on while the client keeps sending, up to LingerBytes;
    // the connection closes once nothing has come for LingerQuietMs, and a
    // client whose bytes come slower than LingerMinRate on average is cut
    // off. How long the drop takes thus follows the client, not the clock
    // of a machine that may be too busy to schedule it.
    bool m_dropRest = false;
    bool m_lingering = false;
    QElapsedTimer m_lingerStarted;
    QElapsedTimer m_lingerLastInput;
    qint64 m_lingerDropped = 0;
    static constexpr int LingerQuietMs = 2000;
    static constexpr qint64 LingerMinRate = 16 * 1024;
    static constexpr qint64 LingerBytes = 1 << 20;
    bool m_listening = false;
    bool m_stopped = false;
    // An answer is being made on a work pool. The work posts its answer to
    // this object, so the connection is not deleted until it has.
    bool m_working = false;
    bool m_keepAlive = true;

    Phase m_phase = Phase::Idle;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_headStarted;
    // Since the connection was adopted; until its first request head is
    // complete, the first-request limit runs from here.
    QElapsedTimer m_accepted;
    bool m_hadRequest = false;
    // Every answer so far was a refusal; the current request's fate has
    // been told to the admission.
    bool m_allRefused = true;
    bool m_requestTold = false;
    ConnectionAdmission* m_admission = nullptr;
    ConnectionAdmission::Id m_admissionId = 0;
    QElapsedTimer m_lastActivity;
};

} // namespace Http
