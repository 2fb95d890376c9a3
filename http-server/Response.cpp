#include "http-server/Response.h"

#include "http-server/Request.h"

#include <QTcpSocket>
#include <QtDebug>

namespace Http {

namespace {
struct DefaultHeader
{
    QString name;
    QByteArray line;
};

const QVector<DefaultHeader>& crossOriginHeaders()
{
    static const QVector<DefaultHeader> headers{
        {QStringLiteral("Access-Control-Allow-Origin"), "Access-Control-Allow-Origin: *\r\n"},
        {QStringLiteral("Access-Control-Allow-Methods"),
         "Access-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n"},
        {QStringLiteral("Access-Control-Allow-Headers"), "Access-Control-Allow-Headers: *\r\n"},
        {QStringLiteral("Access-Control-Expose-Headers"), "Access-Control-Expose-Headers: *\r\n"},
    };
    return headers;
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
    m_sent = true;
    const bool headOnly = m_request->method == QLatin1String("HEAD");
    const bool noContent = hasNoContent(code);

    QByteArray head = "HTTP/" + QByteArray::number(m_request->majorVersion) + '.'
                      + QByteArray::number(m_request->minorVersion) + ' ' + getCodeText(code).toUtf8() + "\r\n";
    head += headers.toByteArray();
    for (const DefaultHeader& header : crossOriginHeaders()) {
        if (!headers.hasValue(header.name))
            head += header.line;
    }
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

    const qint64 written = m_socket->write(head);
    if (written < 0)
        return false;
    if (written != head.size()) {
        qCritical() << written << " bytes written instead of " << head.size();
        return false;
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
}

} // namespace Http
