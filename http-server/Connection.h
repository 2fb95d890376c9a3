#pragma once

#include "http-server/Request.h"
#include "http-server/Response.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <http_parser.h>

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

// One accepted TCP connection on its worker thread: assembles each request
// from the parser's callbacks, runs the two middleware stages and writes the
// answers in request order. Everything here runs on the worker thread,
// except the constructor.
class Connection : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<bool(const Request&, Response&)>;

    Connection(qintptr descriptor, const QStringList& trustedProxies, const ConnectionTimeouts& timeouts);
    ~Connection() override;

    void setHeadersCallback(const Callback& callback) { m_headersCallback = callback; }
    void setRequestCallback(const Callback& callback) { m_requestCallback = callback; }
    // Largest body kept, whatever the headers declared (a chunked body
    // declares none); a larger one is answered 413. Negative: no limit.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }

signals:
    void disconnected();

public slots:
    // Adopts the descriptor; call on the worker thread.
    void startListening();
    void stopListening();
    void parse();
    void socketError(QAbstractSocket::SocketError error);

private:
    enum class Phase { Idle, Head, Body };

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

    void execute(const QByteArray& data);
    void saveHeader();
    bool handleHeaders();
    bool handleRequest();
    void bytesWritten();
    void answerComplete();
    void checkTimeout();

    qintptr m_descriptor;
    QTcpSocket* m_socket = nullptr;
    QString m_peerAddress;
    const QStringList m_trustedProxies;
    qint64 m_maxBodySize = -1;
    const ConnectionTimeouts m_timeouts;
    Request m_request;
    // Body bytes handed to the request's body sink so far.
    qint64 m_bodyReceived = 0;
    Response m_response;
    QByteArray m_url;
    QByteArray m_currentHeaderField;
    QByteArray m_currentHeaderValue;
    bool m_valuePending = false;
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
    bool m_listening = false;
    bool m_stopped = false;

    Phase m_phase = Phase::Idle;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_headStarted;
    QElapsedTimer m_lastActivity;
};

} // namespace Http
