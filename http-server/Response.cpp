#include "http-server/Response.h"

#include "http-server/Preconditions.h"
#include "http-server/Request.h"

#include <QTcpSocket>
#include <QtDebug>

#include <cerrno>

#include <sys/socket.h>

namespace Http {

namespace {
struct CrossOriginHeader
{
    QString name;
    QByteArray value;
};

// Sent with the request's own origin: a listed origin may read every
// answer and send every method of the service.
const QVector<CrossOriginHeader>& crossOriginHeaders()
{
    static const QVector<CrossOriginHeader> headers{
        {QStringLiteral("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE"},
        {QStringLiteral("Access-Control-Allow-Headers"), "*"},
        {QStringLiteral("Access-Control-Expose-Headers"), "*"},
    };
    return headers;
}

QByteArray crossOriginLines(const QString& origin, const QStringList& allowed, const Headers& given)
{
    if (origin.isEmpty() || !allowed.contains(origin, Qt::CaseInsensitive))
        return QByteArray();
    QByteArray lines;
    if (!given.hasValue(QStringLiteral("Access-Control-Allow-Origin")))
        lines += "Access-Control-Allow-Origin: " + origin.toUtf8() + "\r\n";
    for (const CrossOriginHeader& header : crossOriginHeaders()) {
        if (!given.hasValue(header.name))
            lines += header.name.toLatin1() + ": " + header.value + "\r\n";
    }
    // The answer differs by origin; a cache must not hand it to another.
    return lines + "Vary: Origin\r\n";
}

// Hands the head straight to the kernel when a file's bytes follow at once:
// the kernel holds it back (MSG_MORE) to leave in the body's first
// segments, and the socket's own buffer, whose notifier would wake the
// worker twice more, stays out of it. Returns how much was taken.
qint64 sendBeforeFile(QTcpSocket& socket, const QByteArray& head)
{
    ssize_t sent;
    do {
        sent = ::send(int(socket.socketDescriptor()), head.constData(), size_t(head.size()),
                      MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return qMax<qint64>(sent, 0);
}

bool hasNoContent(Code code)
{
    const int value = int(code);
    return value < 200 || value == 204 || value == 304;
}
} // namespace

Response::Response(QTcpSocket* socket, Request* request)
    : m_socket(socket)
    , m_request(request)
{
}

bool Response::send(Code code, const Headers& headers, ResponseBody& body)
{
    if (m_sent) {
        qCritical("response is already sent");
        return false;
    }
    if (m_databaseWaits && m_databaseWaits->ranOut()) {
        m_databaseWaits.reset();
        ResponseData busy = databaseBusy();
        return send(busy);
    }
    m_sent = true;
    m_code = code;
    const bool headOnly = m_request->method == QLatin1String("HEAD");
    // A read of what exists answers the entity-tag conditions here, where
    // every resource's answer passes.
    const bool safe = headOnly || m_request->method == QLatin1String("GET");
    const Code conditioned = safe ? entityTagAnswer(m_request->headers, m_request->method, code) : code;
    if (conditioned != code) {
        // A 304 keeps the fields a cache updates its copy from.
        ResponseBody none;
        m_sent = false;
        return send(conditioned, conditioned == NotModified ? headers : Headers(), none);
    }
    const bool noContent = hasNoContent(code);

    QByteArray head = "HTTP/" + QByteArray::number(m_request->majorVersion) + '.'
                      + QByteArray::number(m_request->minorVersion) + ' ' + getCodeText(code).toUtf8() + "\r\n";
    head += headers.toByteArray();
    head += crossOriginLines(m_request->headers.getHeaderValue(QStringLiteral("origin")), m_corsOrigins, headers);
    // A 204 or 1xx answer must not announce a length; a 304 only repeats one
    // the handler gives.
    if (!noContent && !headers.hasValue(Headers::ContentLength)) {
        const qint64 size = body.size();
        if (size < 0) {
            qCritical("failed to determine response body size");
            return false;
        }
        head += "Content-Length: " + QByteArray::number(size) + "\r\n";
    }
    head += "\r\n";

    // Anything of ours still buffered must leave before the head.
    qint64 direct = 0;
    if (!headOnly && !noContent && body.startsWithFile() && m_socket->bytesToWrite() == 0)
        direct = sendBeforeFile(*m_socket, head);
    // What the kernel did not take (a failure included: the socket reports
    // it on its own write) goes through the socket's buffer.
    if (direct < head.size()) {
        const qint64 rest = head.size() - direct;
        const qint64 written = m_socket->write(head.constData() + direct, rest);
        if (written < 0)
            return false;
        if (written != rest) {
            qCritical() << written << " bytes written instead of " << rest;
            return false;
        }
    }
    if (headOnly || noContent)
        return true;
    if (!body.writeToSocket(*m_socket)) {
        m_bodyFailed = true;
        return false;
    }
    if (body.hasMore())
        m_pendingBody = body.takeWriter();
    return true;
}

bool Response::send(ResponseData& data) { return send(data.code, data.headers, data.body); }

void Response::sendLater(Work work, Maker make)
{
    if (isSent()) {
        qCritical("response is already sent");
        return;
    }
    m_laterWork = work;
    m_later = std::move(make);
}

Response::Maker Response::takeLater()
{
    Maker make = std::move(m_later);
    m_later = nullptr;
    return make;
}

void Response::setDefaultResponse(std::unique_ptr<ResponseData>&& response) { m_defaultResponse = std::move(response); }

bool Response::sendDefaultResponse()
{
    if (!m_defaultResponse) {
        qCritical("default response is not set");
        return false;
    }
    return send(*m_defaultResponse);
}

bool Response::continueBody()
{
    if (!m_pendingBody)
        return true;
    const bool ok = m_pendingBody->write(*m_socket);
    if (!ok || !m_pendingBody->hasMore())
        m_pendingBody.reset();
    m_bodyFailed = m_bodyFailed || !ok;
    return ok;
}

void Response::reset()
{
    m_sent = false;
    m_bodyFailed = false;
    m_defaultResponse.reset();
    m_pendingBody.reset();
    m_later = nullptr;
}

} // namespace Http
