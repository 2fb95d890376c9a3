/*
 * Builds a request's header block and writes it, then the body, onto a connected socket, returning
 * false as soon as the connection drops or a write is refused.
 */
#include "transfer/HttpRequestSender.h"

#include "core/Log.h"

#include <QTcpSocket>

HttpRequestSender::HttpRequestSender(QTcpSocket* socket)
    : m_socket(socket)
{
}

bool HttpRequestSender::post(const QUrl& target, const QByteArray& headers, const QByteArray& body)
{
    QByteArray lines = headers;
    // An empty body gets no Content-Length line.
    if (!body.isEmpty())
        lines += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return sendHeader(target, QStringLiteral("POST"), lines) && sendData(body);
}

bool HttpRequestSender::sendHeader(const QUrl& target, const QString& method, const QByteArray& headers)
{
    // The request target is the encoded path and query joined by a question mark; the Host line
    // carries the host alone, without a port.
    const QString requestTarget =
        QStringLiteral("%1?%2").arg(target.path(QUrl::FullyEncoded), target.query(QUrl::FullyEncoded));
    QByteArray block = QStringLiteral("%1 %2 HTTP/1.1\r\nHost: %3\r\n")
                           .arg(method, requestTarget, target.host(QUrl::FullyEncoded))
                           .toLatin1();
    if (!headers.isEmpty())
        block += headers;
    block += "\r\n";
    return sendData(block);
}

bool HttpRequestSender::sendData(const QByteArray& bytes)
{
    qint64 written = 0;
    // Loops until write has taken every byte; a write that takes nothing or fails ends the
    // request.
    while (written < bytes.size()) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 accepted = m_socket->write(bytes.constData() + written, bytes.size() - written);
        if (accepted <= 0) {
            Log::warning(QStringLiteral("Failed to send HTTP request. Error: ") + m_socket->errorString(), LogRanks::http);
            return false;
        }
        written += accepted;
    }
    return true;
}

QByteArray HttpRequestSender::headerLines(const QJsonObject& headers)
{
    QString text;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        text += QStringLiteral("%1: %2\r\n").arg(it.key(), it.value().toString());
    return text.toLocal8Bit();
}
