#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QElapsedTimer>

class QTcpSocket;

// Reads one HTTP/1.1 response (status line, header lines, a body of the
// announced Content-Length) from a connection that carries the next response
// after it. Header names are compared without regard to case. Every wait has
// a time limit and ends early when the cancel flag is set; the whole
// response must arrive within its deadline, however the peer spreads its
// bytes, and its header and body are bounded in size.
class HttpResponseReader
{
public:
    // `idleTimeoutMs`: how long the peer may stay silent while a response is
    // due before the read fails; `deadlineMs`: how long the whole response
    // may take, from the reader's making.
    HttpResponseReader(QTcpSocket* socket, int idleTimeoutMs = 60000, int deadlineMs = 120000);

    // The most a status line and its header lines, or a body, may hold.
    static constexpr int maxHeaderBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;

    bool readHeaders();
    int getStatus() const { return m_status; }
    bool isBodyRead() const { return m_delivered >= m_contentLength; }
    bool readBody(QByteArray& body);
    bool readBodyPart(QByteArray& part);
    bool hasError() const { return m_error; }
    void cancel() { m_cancel.storeRelaxed(1); }

private:
    // One CR LF terminated line, without its line end; false on a closed
    // connection, a silent peer or cancellation.
    bool readLine(QByteArray& line);
    // Waits for more bytes; false when none arrive in time.
    bool waitForData();

    QTcpSocket* const m_socket;
    const int m_idleTimeoutMs;
    const int m_deadlineMs;
    QElapsedTimer m_exchange;
    int m_headerBytes = 0;
    QByteArray m_pending;
    qint64 m_contentLength = -1;
    qint64 m_delivered = 0;
    QAtomicInt m_cancel{0};
    int m_status = 0;
    bool m_error = false;
};
