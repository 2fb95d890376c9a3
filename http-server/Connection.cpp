#include "http-server/Connection.h"

#include "core/ConnectionAdmission.h"
#include "core/SteadyClock.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <climits>
#include <cstring>
#include <exception>

#include <sys/socket.h>
#include <unistd.h>

namespace Http {

namespace ConnectionLines {
const char* const SocketError = "socket errors";
const char* const ParserError = "requests that could not be read";
const char* const NoProgress = "connections closed for want of progress";
} // namespace ConnectionLines

qint64 WorkerLoad::busyFor() const
{
    if (busy.load() == 0)
        return 0;
    // At least 1: a worker that has just become busy is still busy.
    return qMax<qint64>(1, SteadyClock::milliseconds() - busySince.load());
}

// Only the worker's own thread enters and leaves; the server reads both
// values from its accepting thread. The start is written before the worker
// shows as busy: a reader that sees it busy never pairs that with the start
// of an earlier busy spell, which would make a worker that has just begun a
// short step look busy for long, and a new connection go to a worker held
// by a long request instead.
void WorkerLoad::enter()
{
    if (busy.load() == 0)
        busySince = SteadyClock::milliseconds();
    ++busy;
}

void WorkerLoad::leave() { --busy; }

namespace {
// Marks the worker busy while a connection parses, runs a stage or writes
// an answer, so that the server gives new connections to idle workers.
class BusyWorker
{
public:
    explicit BusyWorker(WorkerLoad* load)
        : m_load(load)
    {
        if (m_load)
            m_load->enter();
    }
    ~BusyWorker()
    {
        if (m_load)
            m_load->leave();
    }
    BusyWorker(const BusyWorker&) = delete;
    BusyWorker& operator=(const BusyWorker&) = delete;

private:
    WorkerLoad* const m_load;
};

// The most the socket buffers beyond what the parser has taken: while an
// answer is written or the rest of a request is dropped, the client's bytes
// wait in the kernel, not in our memory.
constexpr qint64 SocketReadBuffer = 1 << 20;

bool hasBody(const http_parser* parser)
{
    return (parser->flags & F_CHUNKED) || (parser->content_length > 0 && parser->content_length != ULLONG_MAX);
}

// The answer to a request the parser could not read; none when the chain
// itself stopped the parser.
Code parserFailure(http_errno error)
{
    switch (error) {
    case HPE_HEADER_OVERFLOW:
        return RequestHeaderFieldsTooLarge;
    case HPE_INVALID_VERSION:
        return HttpVersionNotSupported;
    case HPE_CB_message_begin:
    case HPE_CB_url:
    case HPE_CB_header_field:
    case HPE_CB_header_value:
    case HPE_CB_headers_complete:
    case HPE_CB_body:
    case HPE_CB_message_complete:
    case HPE_CB_status:
    case HPE_CB_chunk_header:
    case HPE_CB_chunk_complete:
        return Ok;
    default:
        return BadRequest;
    }
}
} // namespace

const http_parser_settings Connection::HttpParserSettings = [] {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_begin = &Connection::onMessageBegin;
    settings.on_url = &Connection::onUrl;
    settings.on_header_field = &Connection::onHeaderField;
    settings.on_header_value = &Connection::onHeaderValue;
    settings.on_headers_complete = &Connection::onHeadersComplete;
    settings.on_body = &Connection::onBody;
    settings.on_message_complete = &Connection::onMessageComplete;
    return settings;
}();

Connection::Connection(qintptr descriptor, const ConnectionOptions& options, WorkerLoad* load)
    : m_descriptor(descriptor)
    , m_options(options)
    , m_load(load)
    , m_response(nullptr, &m_request)
{
    memset(&m_parser, 0, sizeof(m_parser));
    m_response.setCorsOrigins(options.corsOrigins);
    if (m_load)
        ++m_load->connections;
}

Connection::~Connection()
{
    if (m_load)
        --m_load->connections;
    // A connection stopped before its worker adopted the descriptor still
    // owns it.
    if (!m_socket && m_descriptor >= 0)
        ::close(int(m_descriptor));
}

void Connection::startListening()
{
    m_socket = new QTcpSocket(this);
    m_response.bind(m_socket);
    if (!m_socket->setSocketDescriptor(m_descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCritical("failed to set socket descriptor");
        ::close(int(m_descriptor));
        socketError(m_socket->error());
        return;
    }
    m_listening = true;
    m_socket->setReadBufferSize(SocketReadBuffer);
    // Without it the last segment of a large answer waits for the client's
    // delayed acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_peerAddress = normalisedAddress(m_socket->peerAddress().toString());

    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;

    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::stopListening);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::socketError);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::parse);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::bytesWritten);

    const ConnectionTimeouts& timeouts = m_options.timeouts;
    const int shortest = qMin(qMin(qMin(timeouts.idleMs, LingerQuietMs), qMin(timeouts.headerMs, timeouts.transferMs)),
                              firstRequestLimitMs());
    m_timer = new QTimer(this);
    m_timer->setInterval(qBound(20, shortest / 4, 1000));
    connect(m_timer, &QTimer::timeout, this, &Connection::checkTimeout);
    m_timer->start();
    m_lastActivity.start();
    m_accepted.start();

    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::parse);
}

int Connection::firstRequestLimitMs() const
{
    return qMin(m_options.timeouts.headerMs, ConnectionAdmission::firstRequestSeconds * 1000);
}

void Connection::cutOff()
{
    if (!m_listening)
        return;
    m_socket->abort();
    stopListening();
}

void Connection::stopListening()
{
    if (m_socket)
        m_socket->disconnect();
    if (m_timer)
        m_timer->stop();
    m_listening = false;
    if (m_stopped || m_working)
        return;
    m_stopped = true;
    emit disconnected();
}

bool Connection::burstStarts(const char* kind) const
{
    return !m_options.peerLog || m_options.peerLog->starts(m_peerAddress, kind);
}

void Connection::socketError(QAbstractSocket::SocketError error)
{
    if (error != QAbstractSocket::RemoteHostClosedError) {
        if (burstStarts(ConnectionLines::SocketError))
            qCritical("socket error: %s (from %s)", qUtf8Printable(m_socket->errorString()),
                      qUtf8Printable(m_peerAddress));
    } else
        qDebug("%s", qUtf8Printable(m_socket->errorString()));
    stopListening();
}

void Connection::parse()
{
    if (m_lingering) {
        discardInput();
        return;
    }
    if (!m_listening || m_paused || m_closeAfterAnswer || m_executing)
        return;
    BusyWorker busy(m_load);
    // Nothing may leave through the event loop: a failure that escaped the
    // request's own handling ends this connection alone.
    try {
        parseInput();
    } catch (const std::exception& error) {
        qCritical("connection from %s ended: %s", qUtf8Printable(m_peerAddress), error.what());
        m_socket->abort();
        stopListening();
    } catch (...) {
        qCritical("connection from %s ended: unknown exception", qUtf8Printable(m_peerAddress));
        m_socket->abort();
        stopListening();
    }
    m_executing = false;
}

void Connection::parseInput()
{
    // What the socket holds is read in slices into one buffer kept between
    // reads: a large body arrives in many reads, and a fresh allocation for
    // each would be paged in anew.
    constexpr qint64 SliceSize = 1 << 20;
    bool first = true;
    while (m_listening && !m_paused && !m_closeAfterAnswer) {
        if (m_socket->bytesAvailable() <= 0 && m_input.isEmpty()) {
            if (first)
                qDebug("no data in socket");
            return;
        }
        first = false;
        const int kept = m_input.size();
        m_readBuffer.resize(kept + int(SliceSize));
        if (kept > 0) {
            memcpy(m_readBuffer.data(), m_input.constData(), size_t(kept));
            m_input.clear();
        }
        // Asking for a whole slice, more than the socket may hold, lets the
        // socket refill its bounded buffer from the kernel.
        const qint64 read = m_socket->read(m_readBuffer.data() + kept, SliceSize);
        m_readBuffer.resize(kept + int(qMax<qint64>(read, 0)));
        if (m_readBuffer.isEmpty())
            return;
        m_lastActivity.restart();
        m_executing = true;
        execute(m_readBuffer);
        m_executing = false;
    }
}

void Connection::execute(const QByteArray& data)
{
    const size_t parsed = http_parser_execute(&m_parser, &HttpParserSettings, data.constData(), size_t(data.size()));
    if (!m_listening)
        return;
    const http_errno error = HTTP_PARSER_ERRNO(&m_parser);
    if (error == HPE_PAUSED) {
        // An answer is still being written, or was the last one: the rest
        // waits, or is dropped when the connection ends after the answer.
        if (m_response.hasBodyFailed()) {
            stopListening();
            return;
        }
        if (!m_closeAfterAnswer)
            m_input = data.mid(int(parsed));
        if (!m_response.hasPendingBody() && !m_working)
            answerComplete();
        return;
    }
    if (m_parser.upgrade) {
        qCritical("upgrade requested");
        stopListening();
        return;
    }
    // A request the middlewares aborted leaves the parser failed; the
    // client gets no answer, so it is not kept waiting for one. A request
    // that cannot be read gets the reason before the connection ends.
    if (parsed != size_t(data.size()) || error != HPE_OK) {
        // Only the size of what arrived: the bytes may hold a password.
        if (burstStarts(ConnectionLines::ParserError)) {
            qCritical("http_parser error: %s (from %s)", http_errno_description(error), qUtf8Printable(m_peerAddress));
            qCritical() << "content-length" << m_parser.content_length << "state" << m_parser.state << "status_code"
                        << m_parser.status_code << "parsed" << parsed << "rx data size:" << data.size();
        }
        const Code answer = m_failure != Ok ? m_failure : parserFailure(error);
        if (answer == Ok || m_response.isSent()) {
            stopListening();
            return;
        }
        refuse(answer);
        if (!m_response.hasPendingBody())
            answerComplete();
    }
}

void Connection::refuse(Code code)
{
    ResponseBody empty;
    if (!m_response.isSent())
        m_response.send(code, Headers(), empty);
    dropRest();
}

void Connection::dropRest()
{
    m_closeAfterAnswer = true;
    m_dropRest = true;
    m_input.clear();
    const http_errno state = HTTP_PARSER_ERRNO(&m_parser);
    if (state == HPE_OK || state == HPE_PAUSED)
        http_parser_pause(&m_parser, 1);
}

void Connection::bytesWritten()
{
    m_lastActivity.restart();
    if (!m_response.hasPendingBody()) {
        if (m_closeAfterAnswer && m_dropRest)
            linger();
        return;
    }
    BusyWorker busy(m_load);
    bool written = false;
    try {
        written = m_response.continueBody();
    } catch (const std::exception& error) {
        qCritical("answer to %s failed: %s", qUtf8Printable(m_peerAddress), error.what());
    } catch (...) {
        qCritical("answer to %s failed: unknown exception", qUtf8Printable(m_peerAddress));
    }
    if (!written) {
        m_socket->abort();
        stopListening();
        return;
    }
    if (!m_response.hasPendingBody())
        answerComplete();
}

void Connection::requestDone()
{
    if (m_requestTold || m_response.sentCode() == 0)
        return;
    m_requestTold = true;
    const int code = m_response.sentCode();
    if (code != Unauthorized && code != Forbidden) {
        m_allRefused = false;
        if (m_admission)
            m_admission->served(m_admissionId);
    }
    if (m_admission)
        m_admission->setIdle(m_admissionId, true);
}

// The last answer has been handed to the socket whole.
void Connection::answerComplete()
{
    requestDone();
    if (m_closeAfterAnswer && m_dropRest) {
        linger();
        return;
    }
    if (m_closeAfterAnswer) {
        // Closes once the socket has written everything.
        m_socket->disconnectFromHost();
        return;
    }
    if (!m_paused)
        return;
    m_paused = false;
    http_parser_pause(&m_parser, 0);
    // Requests that arrived meanwhile are taken up without waiting for the
    // next readyRead, which may never come.
    QTimer::singleShot(0, this, &Connection::parse);
}

// Once the answer is in the kernel, our sending side closes; the client's
// bytes that still come are dropped until it closes too or the time is up.
// Closing at once with unread bytes would reset the connection, and the
// client could lose the answer with it.
void Connection::linger()
{
    if (m_lingering || !m_listening)
        return;
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0)
        return;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_lingering = true;
    m_lingerStarted.start();
    m_lingerLastInput.start();
    discardInput();
}

void Connection::discardInput()
{
    m_input.clear();
    char scratch[64 * 1024];
    qint64 read = 0;
    while (m_listening && (read = m_socket->read(scratch, sizeof(scratch))) > 0) {
        m_lingerDropped += read;
        m_lingerLastInput.restart();
        // A client that keeps sending is cut off: its answer is already in
        // its own receive buffer.
        if (m_lingerDropped > LingerBytes) {
            m_socket->abort();
            stopListening();
            return;
        }
    }
}

void Connection::checkTimeout()
{
    // The client waits for us, not we for it.
    if (!m_listening || m_working)
        return;
    if (m_lingering) {
        discardInput();
        if (!m_listening)
            return;
        const qint64 draining = m_lingerStarted.elapsed();
        // Once the client has stopped sending, all it sent has been read:
        // the close resets nothing and the answer stays readable. A client
        // that trickles is cut off.
        const bool stopped = m_lingerLastInput.elapsed() >= LingerQuietMs;
        const bool trickling = draining >= LingerQuietMs && m_lingerDropped * 1000 < LingerMinRate * draining;
        if (stopped || trickling) {
            m_socket->abort();
            stopListening();
        }
        return;
    }
    const ConnectionTimeouts& timeouts = m_options.timeouts;
    int limit = timeouts.idleMs;
    qint64 waited = m_lastActivity.elapsed();
    if (!m_hadRequest) {
        // A silent peer, or one that sends its first head slowly, holds a
        // connection only this long from accept.
        limit = firstRequestLimitMs();
        waited = m_accepted.elapsed();
    } else if (m_phase == Phase::Head) {
        limit = timeouts.headerMs;
        waited = m_headStarted.elapsed();
    } else if (m_phase == Phase::Body || m_response.hasPendingBody() || m_socket->bytesToWrite() > 0) {
        limit = timeouts.transferMs;
    } else if (m_allRefused) {
        limit = qMin(limit, RefusedIdleMs);
    }
    if (waited < limit)
        return;
    // A refused client that went quiet is routine, and a flood of them would
    // fill the log.
    if (m_hadRequest && m_allRefused && limit == RefusedIdleMs)
        qDebug("closing connection from %s: refused, and idle for %d ms", qUtf8Printable(m_peerAddress), limit);
    else if (burstStarts(ConnectionLines::NoProgress))
        qWarning("closing connection from %s: no progress within %d ms", qUtf8Printable(m_peerAddress), limit);
    m_socket->abort();
    stopListening();
}

void Connection::saveHeader()
{
    if (!m_currentHeaderField.isEmpty())
        m_request.headers.addHeader(QString::fromUtf8(m_currentHeaderField), QString::fromUtf8(m_currentHeaderValue));
    m_currentHeaderField.clear();
    m_currentHeaderValue.clear();
    m_valuePending = false;
}

bool Connection::handleHeaders() { return m_headersCallback ? runCallback(m_headersCallback, "headers") : false; }

bool Connection::handleRequest()
{
    if (!m_requestCallback || m_response.isSent())
        return false;
    return runCallback(m_requestCallback, "request");
}

// A failure inside a stage (memory included) ends that request with 500;
// an answer already begun cannot be mended, so the connection ends after it.
bool Connection::runCallback(const Callback& callback, const char* stage)
{
    QString reason;
    m_response.watchDatabaseWaits();
    // The watch ends with the stage: the connection's other requests run
    // on this thread too, and a later answer is watched where it is made.
    struct StopWatching
    {
        Response& response;
        ~StopWatching() { response.stopWatchingDatabaseWaits(); }
    } stopWatching{m_response};
    try {
        return callback(m_request, m_response);
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    } catch (...) {
        reason = QStringLiteral("unknown exception");
    }
    // The path only: the query may hold a password.
    qCritical("%s stage of %s %s from %s failed: %s", stage, qUtf8Printable(m_request.method),
              qUtf8Printable(m_request.url.path()), qUtf8Printable(m_peerAddress), qUtf8Printable(reason));
    m_request.bodySink.reset();
    m_request.body.clear();
    if (m_response.isSent()) {
        m_closeAfterAnswer = true;
        return false;
    }
    try {
        refuse(InternalServerError);
    } catch (...) {
        m_closeAfterAnswer = true;
    }
    return false;
}

bool Connection::checkHead(http_parser* parser)
{
    // The head is refused before any stage runs; the answer speaks 1.1.
    if (parser->http_major != 1) {
        m_request.majorVersion = 1;
        m_request.minorVersion = 1;
        refuse(HttpVersionNotSupported);
        return false;
    }
    // HTTP/1.1 requires exactly one Host line.
    if (parser->http_minor >= 1 && m_request.headers.getHeaderValues(QStringLiteral("host")).size() != 1) {
        refuse(BadRequest);
        return false;
    }
    // HTTP/1.0 has no transfer codings: a body framed by one cannot be told
    // from what follows it, so the connection ends with the refusal.
    if (parser->http_minor == 0 && !m_request.headers.getHeaderValues(QStringLiteral("transfer-encoding")).isEmpty()) {
        refuse(BadRequest);
        return false;
    }
    // Chunked is the one transfer coding undone here; a body in another
    // (gzip, deflate, ...) would be taken as it came.
    for (const QString& coding : m_request.headers.getHeaderValues(QStringLiteral("transfer-encoding"))) {
        if (coding.trimmed().compare(QLatin1String("chunked"), Qt::CaseInsensitive) != 0) {
            refuse(NotImplemented);
            return false;
        }
    }
    return true;
}

void Connection::sendContinue()
{
    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_socket->flush();
}

bool Connection::writeBody(const char* at, size_t length)
{
    try {
        m_request.bodySink->write(at, qint64(length));
        return true;
    } catch (const std::exception& error) {
        qCritical("body of %s %s from %s could not be taken: %s", qUtf8Printable(m_request.method),
                  qUtf8Printable(m_request.url.path()), qUtf8Printable(m_peerAddress), error.what());
    } catch (...) {
        qCritical("body of %s %s from %s could not be taken: unknown exception", qUtf8Printable(m_request.method),
                  qUtf8Printable(m_request.url.path()), qUtf8Printable(m_peerAddress));
    }
    m_request.bodySink.reset();
    refuse(InternalServerError);
    return false;
}

int Connection::onMessageBegin(http_parser* parser)
{
    Connection* self = instance(parser);
    self->m_request.reset();
    self->m_request.receivedAt = SteadyClock::nanoseconds();
    self->m_bodyReceived = 0;
    self->m_response.reset();
    self->m_url.clear();
    self->m_currentHeaderField.clear();
    self->m_currentHeaderValue.clear();
    self->m_valuePending = false;
    self->m_headBytes = 0;
    self->m_failure = Ok;
    self->m_phase = Phase::Head;
    self->m_headStarted.start();
    self->m_requestTold = false;
    if (self->m_hadRequest && self->m_admission)
        self->m_admission->setIdle(self->m_admissionId, false);
    return 0;
}

int Connection::onUrl(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
    self->m_headBytes += int(length);
    if (self->m_url.size() + qint64(length) > MaxTargetBytes) {
        self->m_failure = UriTooLong;
        return 1;
    }
    self->m_url.append(at, int(length));
    return 0;
}

int Connection::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
    self->m_headBytes += int(length);
    if (self->m_headBytes > MaxHeadBytes) {
        self->m_failure = RequestHeaderFieldsTooLarge;
        return 1;
    }
    if (self->m_valuePending)
        self->saveHeader();
    self->m_currentHeaderField.append(at, int(length));
    return 0;
}

int Connection::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
    self->m_headBytes += int(length);
    if (self->m_headBytes > MaxHeadBytes) {
        self->m_failure = RequestHeaderFieldsTooLarge;
        return 1;
    }
    self->m_currentHeaderValue.append(at, int(length));
    self->m_valuePending = true;
    return 0;
}

int Connection::onHeadersComplete(http_parser* parser)
{
    Connection* self = instance(parser);
    self->saveHeader();
    Request& request = self->m_request;
    request.method = QString::fromLatin1(http_method_str(http_method(parser->method)));
    request.majorVersion = parser->http_major;
    request.minorVersion = parser->http_minor;
    request.url = QUrl(QString::fromUtf8(self->m_url), QUrl::TolerantMode);
    request.clientIp = clientAddress(request.headers, self->m_peerAddress, self->m_options.trustedProxies);
    self->m_phase = Phase::Body;
    self->m_lastActivity.restart();
    if (!self->m_hadRequest) {
        self->m_hadRequest = true;
        if (self->m_admission)
            self->m_admission->requestArrived(self->m_admissionId);
    }
    if (!self->checkHead(parser))
        return 0;
    if (self->handleHeaders())
        return 1;
    // A request refused from its head is answered without reading its
    // body: a stranger's body is never read.
    if (self->m_response.isSent()) {
        if (hasBody(parser))
            self->dropRest();
        return 0;
    }
    if (hasBody(parser)
        && request.headers.getHeaderValue(QStringLiteral("expect")).compare(QLatin1String("100-continue"),
                                                                              Qt::CaseInsensitive)
               == 0
        && parser->http_minor >= 1)
        self->sendContinue();
    // The declared length is taken as a hint only: it is capped, so that a
    // client cannot make us allocate what it never sends, and the limit is
    // enforced as the bytes arrive.
    if (!request.bodySink && !(parser->flags & F_CHUNKED) && parser->content_length != ULLONG_MAX) {
        qint64 expected = qint64(qMin<quint64>(parser->content_length, quint64(MaxBodyReserve)));
        if (self->m_options.maxBodySize >= 0)
            expected = qMin(expected, self->m_options.maxBodySize);
        if (expected > 0)
            request.body.reserve(int(expected));
    }
    return 0;
}

int Connection::onBody(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
    if (self->m_response.isSent())
        return 0;
    QByteArray& body = self->m_request.body;
    const bool toSink = bool(self->m_request.bodySink);
    const qint64 received = toSink ? self->m_bodyReceived : qint64(body.size());
    qint64 limit = self->m_options.maxBodySize;
    if (!toSink)
        limit = limit < 0 ? MaxInMemoryBody : qMin(limit, MaxInMemoryBody);
    if (limit >= 0 && received + qint64(length) > limit) {
        body.clear();
        self->m_request.bodySink.reset();
        self->refuse(PayloadTooLarge);
        return 0;
    }
    if (toSink) {
        self->m_bodyReceived += qint64(length);
        self->writeBody(at, length);
        return 0;
    }
    // QByteArray grows geometrically past what was reserved; reserving per
    // chunk would copy the whole body again for every chunk.
    body.append(at, int(length));
    return 0;
}

int Connection::onMessageComplete(http_parser* parser)
{
    Connection* self = instance(parser);
    self->m_phase = Phase::Idle;
    self->m_lastActivity.restart();
    const bool aborted = self->handleRequest();
    if (!aborted && self->m_response.hasLater()) {
        self->m_keepAlive = http_should_keep_alive(parser) != 0;
        self->m_paused = true;
        http_parser_pause(parser, 1);
        self->startLater();
        return 0;
    }
    // What the sink still holds served this request only.
    self->m_request.bodySink.reset();
    if (aborted)
        return 1;
    // Hand the answer to the kernel now: Qt drops what is still buffered
    // when the peer's end of stream arrives, and a client may close its
    // sending side right after its last request.
    self->m_socket->flush();
    // HTTP/1.1 keep-alive rules: "Connection: close", or HTTP/1.0 without
    // keep-alive, ends the connection after this answer.
    if (!http_should_keep_alive(parser))
        self->m_closeAfterAnswer = true;
    if (self->m_closeAfterAnswer || self->m_response.hasPendingBody() || self->m_response.hasBodyFailed()) {
        self->m_paused = !self->m_closeAfterAnswer;
        http_parser_pause(parser, 1);
    } else {
        self->requestDone();
    }
    return 0;
}

void Connection::startLater()
{
    const Work work = m_response.laterWork();
    Response::Maker make = m_response.takeLater();
    WorkPool* pool = work == Work::Search ? m_options.searchPool
                     : work == Work::Check ? m_options.checkPool
                                           : m_options.bulkPool;
    const QString what = m_request.method + QLatin1Char(' ') + m_request.url.path();
    const QString peer = m_peerAddress;
    auto task = [this, make = std::move(make), what, peer] {
        auto answer = std::make_shared<ResponseData>();
        const DatabaseConnectionPool::WaitWatch databaseWaits;
        try {
            *answer = make();
        } catch (const std::exception& error) {
            qCritical("%s from %s failed: %s", qUtf8Printable(what), qUtf8Printable(peer), error.what());
            *answer = internalServerError();
        } catch (...) {
            qCritical("%s from %s failed: unknown exception", qUtf8Printable(what), qUtf8Printable(peer));
            *answer = internalServerError();
        }
        if (databaseWaits.ranOut())
            *answer = databaseBusy();
        // Safe to name this connection: it is not deleted while it waits
        // for the work (see stopListening), and the server waits for its
        // pools before its threads end.
        QMetaObject::invokeMethod(
            this, [this, answer] { finishLater(answer); }, Qt::QueuedConnection);
    };
    m_working = true;
    if (!pool) {
        task();
        return;
    }
    pool->run(m_request.clientIp, std::move(task));
}

void Connection::finishLater(const std::shared_ptr<ResponseData>& answer)
{
    m_working = false;
    m_request.bodySink.reset();
    if (!m_listening || !m_socket) {
        stopListening();
        return;
    }
    BusyWorker busy(m_load);
    m_lastActivity.restart();
    m_response.send(*answer);
    m_socket->flush();
    if (!m_keepAlive)
        m_closeAfterAnswer = true;
    if (m_response.hasBodyFailed()) {
        stopListening();
        return;
    }
    if (!m_response.hasPendingBody())
        answerComplete();
}

} // namespace Http
