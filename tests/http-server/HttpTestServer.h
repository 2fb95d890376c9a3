#pragma once

#include "http-server/Server.h"

#include <QByteArray>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <functional>

// An Http::Server running on a thread of its own, so that a test can block
// in a client (a socket wait, curl, wrk) while the server accepts.
class HttpTestServer
{
public:
    // `setup` fills the middleware lists and options before the start.
    explicit HttpTestServer(const std::function<void(Http::Server&)>& setup, int threads = 2);
    ~HttpTestServer();

    quint16 port() const { return m_port; }
    QString url(const QString& path) const;

private:
    QThread m_thread;
    // Lives on m_thread: calls made through it run there.
    QObject m_context;
    Http::Server* m_server = nullptr;
    quint16 m_port = 0;
};

// Collects the Qt messages written while it lives (every thread).
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static QMutex s_mutex;
    static QStringList s_messages;
    QtMessageHandler m_previous;
};

namespace HttpClient {

// Sends raw bytes on a new connection and reads until the server closes the
// connection or `idleMs` pass without a byte. `closed` tells which.
QByteArray exchange(quint16 port, const QByteArray& request, bool* closed = nullptr, int idleMs = 1500);

// What `nc` prints for the input sent on one connection.
QByteArray netcat(quint16 port, const QByteArray& input);

struct Answer;
// Sends raw bytes on a new connection and returns once `count` complete
// answers have arrived (or nothing more comes for 10 s).
QList<Answer> answersOf(quint16 port, const QByteArray& request, int count = 1);

struct CurlResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
CurlResult curl(const QStringList& arguments, const QByteArray& input = QByteArray());

// The complete answers in a stream of HTTP/1.1 responses framed by
// Content-Length (answers to HEAD cannot be told apart and are not split).
struct Answer
{
    QByteArray statusLine;
    QByteArray head;
    QByteArray body;
};
QList<Answer> splitAnswers(const QByteArray& stream);

} // namespace HttpClient
