#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

class QTcpSocket;

// Writes one HTTP/1.1 request onto a connection that the caller opened and
// keeps for its next requests. Runs on the caller's thread, without an event
// loop.
class HttpRequestSender
{
public:
    explicit HttpRequestSender(QTcpSocket* socket);

    // `headers` are complete lines, each ending with CR LF; a non-empty body
    // gets its Content-Length line.
    bool post(const QUrl& target, const QByteArray& headers, const QByteArray& body);
    bool sendHeader(const QUrl& target, const QString& method, const QByteArray& headers);
    bool sendData(const QByteArray& bytes);

    // One "name: value" line for each of a destination's headers, in the
    // object's key order; a value that is no JSON string is written empty.
    static QByteArray headerLines(const QJsonObject& headers);

private:
    QTcpSocket* const m_socket;
};
