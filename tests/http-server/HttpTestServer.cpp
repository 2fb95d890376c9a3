/*
 * Runs an Http::Server on a thread of its own for tests, and provides raw-socket, curl and nc
 * clients plus a splitter for pipelined responses. The constructor moves m_context onto m_thread
 * and then creates, sets up and starts the server there in a blocking queued call, so m_port is
 * set (or stays 0 when start fails) before the constructor returns. The destructor deletes the
 * server on that same thread before stopping it. MessageCapture installs a process-wide handler
 * that appends each Qt message to one static, mutex-guarded list. answersOf relies on splitAnswers
 * to count complete responses as bytes arrive.
 */
#include "HttpTestServer.h"

#include <QProcess>
#include <QTcpSocket>

HttpTestServer::HttpTestServer(const std::function<void(Http::Server&)>& setup, int threads)
{
    // The move must come before start, so that calls queued on m_context run in m_thread's event
    // loop and not in the caller's.
    m_context.moveToThread(&m_thread);
    m_thread.start();
    // BlockingQueuedConnection makes the caller wait until the lambda has finished on m_thread;
    // calling this from m_thread itself would deadlock.
    QMetaObject::invokeMethod(
        &m_context,
        [this, setup, threads] {
            // Created inside the lambda so that the server and its sockets belong to m_thread.
            m_server = new Http::Server();
            m_server->setThreadCount(threads);
            setup(*m_server);
            // Port 0 lets the system pick a free port, which serverPort() then reads back; when
            // start fails m_port stays 0 and url() names port 0.
            if (m_server->start(QHostAddress::LocalHost, 0))
                m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

HttpTestServer::~HttpTestServer()
{
    // Deletion runs on the thread that owns the server and is over before quit() stops that
    // thread's loop.
    QMetaObject::invokeMethod(
        &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    // wait() returns only once the event loop has exited, so m_thread is not destroyed while it
    // still runs.
    m_thread.wait();
}

QString HttpTestServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QMutex MessageCapture::s_mutex;
QStringList MessageCapture::s_messages;

MessageCapture::MessageCapture()
{
    // The list is static, so clearing it drops messages from any earlier capture, and two captures
    // alive at once share one list.
    QMutexLocker lock(&s_mutex);
    s_messages.clear();
    // The handler is process-wide: messages from every thread land in s_messages until the
    // destructor reinstalls m_previous.
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

// Reinstates the handler found at construction, so nested captures must be destroyed in reverse
// order.
MessageCapture::~MessageCapture() { qInstallMessageHandler(m_previous); }

// Substring match against each captured message; an empty text matches as soon as any message has
// been captured.
bool MessageCapture::contains(const QString& text) const
{
    QMutexLocker lock(&s_mutex);
    for (const QString& message : s_messages) {
        if (message.contains(text))
            return true;
    }
    return false;
}

// Type and context are dropped and nothing is passed on to the previous handler, so captured
// messages are not printed.
void MessageCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&s_mutex);
    s_messages.append(message);
}

namespace HttpClient {

// Waits for silence rather than for a number of answers, so each call lasts at least idleMs after
// the last byte; if no connection is made within 5 s it returns empty and leaves *closed
// untouched.
QByteArray exchange(quint16 port, const QByteArray& request, bool* closed, int idleMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray received;
    bool wasClosed = false;
    for (;;) {
        // Each arrival starts a fresh idleMs wait; the first wait that returns false, by timeout
        // or by disconnection, ends the loop.
        if (socket.waitForReadyRead(idleMs)) {
            received += socket.readAll();
            continue;
        }
        // One more readAll collects bytes that were buffered when the peer closed the connection.
        received += socket.readAll();
        // Any state other than connected counts as closed by the server; a timeout while still
        // connected leaves wasClosed false.
        wasClosed = socket.state() != QAbstractSocket::ConnectedState;
        break;
    }
    if (closed)
        *closed = wasClosed;
    return received;
}

QList<Answer> answersOf(quint16 port, const QByteArray& request, int count)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray received;
    QList<Answer> answers;
    // The whole buffer is split again after every read, so answers holds only complete responses;
    // the loop ends at count answers or after 10 s without data.
    while (answers.size() < count && socket.waitForReadyRead(10000)) {
        received += socket.readAll();
        answers = splitAnswers(received);
    }
    return answers;
}

CurlResult curl(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    // -sS hides the progress meter but keeps error messages, and --max-time 20 stays below the 30
    // s wait further down.
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                      QStringLiteral("20")} + arguments);
    CurlResult result;
    // If curl cannot be started, the result keeps exitCode -1 and empty outputs.
    if (!process.waitForStarted(5000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin tells curl the input has ended, even when nothing was written.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    // A crashed curl reports -1 instead of an exit code that would mean nothing.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray netcat(quint16 port, const QByteArray& input)
{
    QProcess process;
    // -w 2: quits once the connection has been idle for 2 s, answers read.
    process.start(QStringLiteral("nc"), {QStringLiteral("-w"), QStringLiteral("2"), QStringLiteral("127.0.0.1"),
                                         QString::number(port)});
    if (!process.waitForStarted(5000))
        return QByteArray();
    // stdin is not closed here, so nc ends on its idle timeout; the 20 s wait bounds the whole
    // run.
    process.write(input);
    process.waitForFinished(20000);
    return process.readAllStandardOutput();
}

// Takes one response at a time: the head runs to the first blank line, and the body length comes
// from Content-Length (0 when absent). Example: "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
// gives one answer with body "hi"; without its last byte it gives none.
QList<Answer> splitAnswers(const QByteArray& stream)
{
    QList<Answer> answers;
    int pos = 0;
    while (pos < stream.size()) {
        const int headEnd = stream.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            break;
        Answer answer;
        // The head keeps its closing CRLFCRLF, hence the +4.
        answer.head = stream.mid(pos, headEnd + 4 - pos);
        answer.statusLine = answer.head.left(answer.head.indexOf("\r\n"));
        qint64 length = 0;
        // Splitting on '\n' leaves each line's '\r', which trimmed() strips from the value; the
        // name match ignores case, and a repeated header's last value wins.
        for (const QByteArray& line : answer.head.split('\n')) {
            // mid(15) skips the 15 characters of "content-length:".
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Answers to HEAD and the codes without content carry no body.
        if (answer.statusLine.contains(" 204 ") || answer.statusLine.contains(" 304 "))
            length = 0;
        // Stops without consuming the partial response, so a caller with more bytes can split the
        // whole buffer again.
        if (headEnd + 4 + length > stream.size())
            break; // not complete yet
        answer.body = stream.mid(headEnd + 4, int(length));
        // pos moves past the body, so the next head search begins at the following response.
        pos = headEnd + 4 + int(length);
        answers.append(answer);
    }
    return answers;
}

} // namespace HttpClient
