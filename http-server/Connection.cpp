#include "http-server/Connection.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <climits>
#include <cstring>

#include <unistd.h>

namespace Http {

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

Connection::Connection(qintptr descriptor, const QStringList& trustedProxies, const ConnectionTimeouts& timeouts)
    : m_descriptor(descriptor)
    , m_trustedProxies(trustedProxies)
    , m_timeouts(timeouts)
    , m_response(nullptr, &m_request)
{
    memset(&m_parser, 0, sizeof(m_parser));
}

Connection::~Connection()
{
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

    const int shortest = qMin(m_timeouts.idleMs, qMin(m_timeouts.headerMs, m_timeouts.transferMs));
    m_timer = new QTimer(this);
    m_timer->setInterval(qBound(20, shortest / 4, 1000));
    connect(m_timer, &QTimer::timeout, this, &Connection::checkTimeout);
    m_timer->start();
    m_lastActivity.start();

    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::parse);
}

void Connection::stopListening()
{
    if (m_socket)
        m_socket->disconnect();
    if (m_timer)
        m_timer->stop();
    m_listening = false;
    if (m_stopped)
        return;
    m_stopped = true;
    emit disconnected();
}

void Connection::socketError(QAbstractSocket::SocketError error)
{
    if (error != QAbstractSocket::RemoteHostClosedError)
        qCritical("socket error: %s", qUtf8Printable(m_socket->errorString()));
    else
        qDebug("%s", qUtf8Printable(m_socket->errorString()));
    stopListening();
}

void Connection::parse()
{
    if (!m_listening || m_paused || m_closeAfterAnswer || m_executing)
        return;
    // What the socket holds is read in slices into one buffer kept between
    // reads: a large body arrives in many reads, and a fresh allocation for
    // each would be paged in anew.
    constexpr qint64 SliceSize = 1 << 20;
    bool first = true;
    while (m_listening && !m_paused && !m_closeAfterAnswer) {
        const qint64 available = qMin(m_socket->bytesAvailable(), SliceSize);
        if (available <= 0 && m_input.isEmpty()) {
            if (first)
                qDebug("no data in socket");
            return;
        }
        first = false;
        const int kept = m_input.size();
        m_readBuffer.resize(kept + int(available));
        if (kept > 0) {
            memcpy(m_readBuffer.data(), m_input.constData(), size_t(kept));
            m_input.clear();
        }
        const qint64 read = available > 0 ? m_socket->read(m_readBuffer.data() + kept, available) : 0;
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
        if (!m_response.hasPendingBody())
            answerComplete();
        return;
    }
    if (m_parser.upgrade) {
        qCritical("upgrade requested");
        stopListening();
        return;
    }
    // A request the middlewares aborted leaves the parser failed; the
    // client gets no answer, so it is not kept waiting for one.
    if (parsed != size_t(data.size()) || error != HPE_OK) {
        // Only the size of what arrived: the bytes may hold a password.
        qCritical("http_parser error: %s", http_errno_description(error));
        qCritical() << "content-length" << m_parser.content_length << "state" << m_parser.state << "status_code"
                    << m_parser.status_code << "parsed" << parsed << "rx data size:" << data.size();
        stopListening();
    }
}

void Connection::bytesWritten()
{
    m_lastActivity.restart();
    if (!m_response.hasPendingBody())
        return;
    if (!m_response.continueBody()) {
        stopListening();
        return;
    }
    if (!m_response.hasPendingBody())
        answerComplete();
}

// The last answer has been handed to the socket whole.
void Connection::answerComplete()
{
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

void Connection::checkTimeout()
{
    if (!m_listening)
        return;
    int limit = m_timeouts.idleMs;
    qint64 waited = m_lastActivity.elapsed();
    if (m_phase == Phase::Head) {
        limit = m_timeouts.headerMs;
        waited = m_headStarted.elapsed();
    } else if (m_phase == Phase::Body || m_response.hasPendingBody() || m_socket->bytesToWrite() > 0) {
        limit = m_timeouts.transferMs;
    }
    if (waited < limit)
        return;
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

bool Connection::handleHeaders() { return m_headersCallback ? m_headersCallback(m_request, m_response) : false; }

bool Connection::handleRequest()
{
    if (!m_requestCallback || m_response.isSent())
        return false;
    return m_requestCallback(m_request, m_response);
}

int Connection::onMessageBegin(http_parser* parser)
{
    Connection* self = instance(parser);
    self->m_request.reset();
    self->m_bodyReceived = 0;
    self->m_response.reset();
    self->m_url.clear();
    self->m_currentHeaderField.clear();
    self->m_currentHeaderValue.clear();
    self->m_valuePending = false;
    self->m_phase = Phase::Head;
    self->m_headStarted.start();
    return 0;
}

int Connection::onUrl(http_parser* parser, const char* at, size_t length)
{
    instance(parser)->m_url.append(at, int(length));
    return 0;
}

int Connection::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
    if (self->m_valuePending)
        self->saveHeader();
    self->m_currentHeaderField.append(at, int(length));
    return 0;
}

int Connection::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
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
    request.clientIp = clientAddress(request.headers, self->m_peerAddress, self->m_trustedProxies);
    self->m_phase = Phase::Body;
    self->m_lastActivity.restart();
    if (self->handleHeaders())
        return 1;
    // The declared length is taken as a hint only: it is capped, so that a
    // client cannot make us allocate what it never sends, and the limit is
    // enforced as the bytes arrive.
    if (!self->m_response.isSent() && !request.bodySink && !(parser->flags & F_CHUNKED)
        && parser->content_length != ULLONG_MAX) {
        qint64 expected = qint64(qMin<quint64>(parser->content_length, quint64(MaxBodyReserve)));
        if (self->m_maxBodySize >= 0)
            expected = qMin(expected, self->m_maxBodySize);
        if (expected > 0)
            request.body.reserve(int(expected));
    }
    return 0;
}

int Connection::onBody(http_parser* parser, const char* at, size_t length)
{
    Connection* self = instance(parser);
    // A body refused in the headers stage is read to stay in step with the
    // client, but not kept: the refusal was about its size.
    if (self->m_response.isSent())
        return 0;
    QByteArray& body = self->m_request.body;
    const qint64 received = self->m_request.bodySink ? self->m_bodyReceived : qint64(body.size());
    if (self->m_maxBodySize >= 0 && received + qint64(length) > self->m_maxBodySize) {
        body.clear();
        self->m_request.bodySink.reset();
        ResponseBody empty;
        self->m_response.send(PayloadTooLarge, Headers(), empty);
        return 0;
    }
    if (self->m_request.bodySink) {
        self->m_bodyReceived += qint64(length);
        self->m_request.bodySink->write(at, qint64(length));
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
    }
    return 0;
}

} // namespace Http
