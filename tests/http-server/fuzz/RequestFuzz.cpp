// Feeds each input as the bytes a client sends on one TCP connection to a
// real Http::Connection with the standard middlewares, a router, multipart
// splitting and range parsing behind it, then lets the connection run to its
// end. Anything the sanitizers catch, or a hang, is a finding.
#include "http-server/Connection.h"
#include "http-server/MultipartRequest.h"
#include "http-server/Range.h"
#include "http-server/ResourceHandler.h"
#include "http-server/StandardMiddlewares.h"
#include "http-server/StaticResourcesMiddleware.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace Http;

namespace {

// Built once per fuzzing process: a small file tree for static resources, the middleware chain,
// and a loopback listener that every input connects to.
struct Fixture
{
    QTemporaryDir root;
    int listener = -1;
    sockaddr_in address{};
    // Checked against each request's headers in the headers callback, before the body is taken.
    PayloadTooLargeMiddleware payloadLimit{4096};
    std::vector<std::unique_ptr<RequestMiddleware>> chain;

    Fixture()
    {
        // A 300-byte file and an empty folder give the static middleware a file and a directory to
        // serve.
        QFile file(root.filePath(QStringLiteral("file.txt")));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(300, 'f'));
        file.close();
        QDir(root.path()).mkdir(QStringLiteral("dir"));

        // POST requests under /parts/{id}/ run the multipart splitter and range resolution, so
        // fuzzed bodies and Range headers reach both.
        auto router = std::make_unique<ResourceHandler<QMap<QString, QString>>>(QStringLiteral("/parts/{id}/*"));
        router->post([](const Request& request, const QMap<QString, QString>&) {
            const QVector<Part> parts = parseMultipartRequest(request);
            const Range range(request.headers.getHeaderValue(Headers::Range));
            qint64 first = 0;
            qint64 last = 0;
            // Resolved against the body size; the first and last values are not used afterwards.
            range.resolve(request.body.size(), first, last);
            ResponseData answer;
            answer.body = parts.isEmpty() ? QVector<Part>{} : parts;
            return answer;
        });
        // Tried in this order: the router first, then logging and static files, with
        // NotFoundMiddleware last for whatever the others pass on.
        chain.push_back(std::move(router));
        chain.push_back(std::make_unique<LogMiddleware>(true, true));
        chain.push_back(std::make_unique<StaticResourcesMiddleware>(root.path()));
        chain.push_back(std::make_unique<NotFoundMiddleware>());

        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // address still holds port 0 here, so bind picked a free port; getsockname reads it back
        // into address for the clients to connect to.
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(listener, 16);
    }
};

// Set in LLVMFuzzerInitialize and kept for the life of the process; every input uses it.
Fixture* fixture = nullptr;

// Reads back whatever the server sent so that the client's receive buffer never fills; the client
// is non-blocking, so read returns -1 once nothing is left.
void drain(int fd)
{
    char buffer[65536];
    while (::read(fd, buffer, sizeof(buffer)) > 0) {
    }
}

// Drops every Qt message, the log middleware's included.
void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Static, so the application outlives every input; the Connection is driven by processEvents
    // calls on it.
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(silence);
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input gets a fresh client socket; connect completes against the listen backlog, before
    // accept is called.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&fixture->address), sizeof(fixture->address)) != 0) {
        ::close(client);
        return 0;
    }
    // Called after connect, so it returns the connection just made without waiting.
    const int accepted = ::accept(fixture->listener, nullptr, nullptr);
    ::fcntl(client, F_SETFL, O_NONBLOCK);

    bool ended = false;
    ConnectionOptions options;
    // All three timeouts set to 2000 bound how long a stalled input keeps the connection open.
    options.timeouts = ConnectionTimeouts{2000, 2000, 2000};
    auto* connection = new Connection(accepted, options, nullptr);
    // ended turns true when the connection emits disconnected; the wait loop below polls it.
    QObject::connect(connection, &Connection::disconnected, [&ended] { ended = true; });
    connection->setHeadersCallback([](const Request& request, Response& response) {
        // True only if the size check aborted without handling the request or sending a response.
        const MiddlewareResult result = fixture->payloadLimit.processHeaders(request, response);
        return !result.isHandled() && !response.isSent() && result.isAborted();
    });
    connection->setRequestCallback([](const Request& request, Response& response) {
        // Stops with false once a middleware handles the request or a response has been sent, with
        // true when one aborts, and with false when all pass it on.
        for (const auto& middleware : fixture->chain) {
            const MiddlewareResult result = middleware->processRequest(request, response);
            if (result.isHandled() || response.isSent())
                return false;
            if (result.isAborted())
                return true;
        }
        return false;
    });
    connection->startListening();

    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(client, data + written, size - written);
        if (n <= 0)
            break;
        written += size_t(n);
        // Events after each write let the connection read the bytes, and drain takes its answers,
        // so a large input cannot stall with both buffers full.
        QCoreApplication::processEvents();
        drain(client);
    }
    ::shutdown(client, SHUT_WR);
    // After the write side is shut down, the connection gets up to 5 s, in rounds of 10 ms, to
    // end.
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        drain(client);
    }
    // Deleted whether or not it ended; delivering DeferredDelete events then frees any deleteLater
    // objects before the next input.
    delete connection;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Answers written during teardown are read before the client socket closes.
    drain(client);
    ::close(client);
    return 0;
}
