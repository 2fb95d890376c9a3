/*
 * Reads one HTTP response from a socket without an event loop. readHeaders() parses the status
 * line and the headers line by line out of m_pending, then readBody() drains Content-Length bytes,
 * first those already buffered behind the headers, then from the socket. Every wait goes through
 * waitForData(), which polls in short steps. It gives up on cancellation, on interruption, on a
 * closed connection, after an idle timeout or at an overall deadline counted from construction.
 * Header size and body length are capped by maxHeaderBytes and maxBodyBytes.
 */
#include "transfer/HttpResponseReader.h"

#include "core/Log.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

namespace {

// Polling in short steps notices the cancel flag and a closed connection
// quickly.
constexpr int POLL_MS = 10;

} // namespace

HttpResponseReader::HttpResponseReader(QTcpSocket* socket, int idleTimeoutMs, int deadlineMs)
    : m_socket(socket)
    , m_idleTimeoutMs(idleTimeoutMs)
    , m_deadlineMs(deadlineMs)
{
    // The deadline covers the whole exchange from here, headers and body alike.
    m_exchange.start();
}

bool HttpResponseReader::waitForData()
{
    QElapsedTimer idle;
    idle.start();
    while (m_socket->bytesAvailable() == 0) {
        // A session being removed asks its thread to stop: that ends the wait
        // on a silent peer too.
        if (m_cancel.loadRelaxed() != 0 || QThread::currentThread()->isInterruptionRequested())
            return false;
        // A byte now and then restarts the idle wait but not the deadline.
        if (m_socket->state() != QAbstractSocket::ConnectedState || idle.elapsed() >= m_idleTimeoutMs
            || m_exchange.elapsed() >= m_deadlineMs) {
            m_error = true;
            return false;
        }
        m_socket->waitForReadyRead(POLL_MS);
    }
    return true;
}

bool HttpResponseReader::readLine(QByteArray& line)
{
    for (;;) {
        // Lines are cut out of m_pending; bytes past the blank line stay there and are the start
        // of the body.
        const int end = m_pending.indexOf("\r\n");
        if (end >= 0) {
            // m_headerBytes counts each consumed line with its CR LF, so the cap applies to the
            // whole header, not to one line.
            m_headerBytes += end + 2;
            if (m_headerBytes > maxHeaderBytes)
                break;
            line = m_pending.left(end);
            m_pending.remove(0, end + 2);
            return true;
        }
        // Stops waiting for a line end once the header so far plus the unfinished line exceeds the
        // cap.
        if (m_headerBytes + m_pending.size() > maxHeaderBytes)
            break;
        if (!waitForData()) {
            if (m_error)
                Log::info(QStringLiteral("Failed to read HTTP header line, error: ") + m_socket->errorString(),
                          LogRanks::http);
            return false;
        }
        // Reads no more than the cap at a time, so m_pending never grows far past it.
        m_pending += m_socket->read(maxHeaderBytes);
    }
    m_error = true;
    Log::info(QStringLiteral("HttpResponseReader: the response header is larger than ")
                  + QString::number(maxHeaderBytes) + QStringLiteral(" bytes"),
              LogRanks::http);
    return false;
}

bool HttpResponseReader::readHeaders()
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/(\\d+).(\\d+)\\s+(\\d+).*"));
    // White space after the colon is optional.
    static const QRegularExpression headerLine(QStringLiteral("^([^:]+):\\s*(.*)$"));
    // A response without a Content-Length header keeps -1.
    m_contentLength = -1;
    m_headerBytes = 0;
    QByteArray line;
    if (!readLine(line))
        return false;
    const QRegularExpressionMatch status = statusLine.match(QString::fromLatin1(line));
    if (!status.hasMatch()) {
        Log::info(QStringLiteral("HttpResponseReader: bad response: ") + QString::fromLatin1(line), LogRanks::http);
        return false;
    }
    // The third capture is the status code: a line such as "HTTP/1.1 404 Not Found" gives 404.
    m_status = status.captured(3).toInt();
    for (;;) {
        if (!readLine(line))
            return false;
        if (line.isEmpty()) {
            m_delivered = 0;
            return true;
        }
        const QRegularExpressionMatch header = headerLine.match(QString::fromLatin1(line));
        if (!header.hasMatch()) {
            Log::info(QStringLiteral("HttpResponseReader: bad header: ") + QString::fromLatin1(line), LogRanks::http);
            return false;
        }
        if (header.captured(1).trimmed().compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = header.captured(2).trimmed().toLongLong(&ok);
            // A value that is not a number, or is negative, leaves the length at -1.
            m_contentLength = ok && length >= 0 ? length : -1;
            if (m_contentLength > maxBodyBytes) {
                m_error = true;
                Log::info(QStringLiteral("HttpResponseReader: the response body is too large: ")
                              + QString::number(m_contentLength),
                          LogRanks::http);
                return false;
            }
        }
    }
}

bool HttpResponseReader::readBodyPart(QByteArray& part)
{
    if (!m_pending.isEmpty()) {
        // Example: with a length of 100 and 30 bytes already buffered, this returns those 30, and
        // the next call reads at most the remaining 70 from the socket.
        part = m_pending.left(static_cast<int>(qMin<qint64>(m_pending.size(), m_contentLength - m_delivered)));
        m_pending.remove(0, part.size());
        m_delivered += part.size();
        return true;
    }
    if (m_delivered >= m_contentLength)
        return false;
    if (!waitForData()) {
        if (m_error)
            Log::info(QStringLiteral("HttpRequestReader: failed to read body, error: ") + m_socket->errorString(),
                      LogRanks::http);
        return false;
    }
    // Reads no more than the remaining length, so bytes that belong to a following response stay
    // in the socket.
    part = m_socket->read(m_contentLength - m_delivered);
    m_delivered += part.size();
    return true;
}

bool HttpResponseReader::readBody(QByteArray& body)
{
    QByteArray part;
    while (!isBodyRead()) {
        if (!readBodyPart(part))
            return false;
        body += part;
    }
    return true;
}
