// The server with real clients (raw sockets, curl) over loopback: status
// lines and headers, keep-alive and pipelining, limits, routes, multipart
// answers, static files and the time limits on slow peers.
#include "HttpTestServer.h"
#include "support/TestSupport.h"

#include "http-server/ResourceHandler.h"
#include "http-server/StandardMiddlewares.h"
#include "http-server/StaticResourcesMiddleware.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include <QRegularExpression>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Http;
using HttpClient::answersOf;
using HttpClient::exchange;
using HttpClient::splitAnswers;

namespace {

std::atomic<int> requestStageRuns{0};

// Counts how often the request stage runs.
class CountingMiddleware : public RequestMiddleware
{
public:
    MiddlewareResult processRequest(const Request&, Response&) override
    {
        ++requestStageRuns;
        return MiddlewareResult();
    }
};

// Aborts the request stage for one path.
class AbortingMiddleware : public RequestMiddleware
{
public:
    MiddlewareResult processRequest(const Request& request, Response&) override
    {
        return request.url.path() == QLatin1String("/abort") ? MiddlewareResult::Aborted : MiddlewareResult();
    }
};

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class HttpServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        root = dir->filePath(QStringLiteral("www"));
        QDir().mkpath(root + QStringLiteral("/sub"));
        QDir().mkpath(root + QStringLiteral("/a"));
        small = randomBytes(1000);
        big = randomBytes(24 * 1024 * 1024 + 17);
        ASSERT_TRUE(writeFile(root + QStringLiteral("/index.html"), "<html>home</html>"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/index.htm"), "<html>sub</html>"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/data.bin"), small));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/big.bin"), big));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/empty.txt"), QByteArray()));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/style.css"), "body {}"));
        ASSERT_TRUE(writeFile(dir->filePath(QStringLiteral("secret.txt")), "secret"));
        ASSERT_TRUE(QFile::link(dir->filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/outside-link")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/data.bin"), root + QStringLiteral("/inside-link")));
    }
    static void TearDownTestSuite() { delete dir; }

    static void setup(Server& server, const QStringList& trustedProxies = {})
    {
        server.setTrustedProxies(trustedProxies);
        server.addHeadersMiddleware(std::make_unique<PayloadTooLargeMiddleware>(1024));
        server.addRequestMiddleware(std::make_unique<CountingMiddleware>());
        server.addRequestMiddleware(std::make_unique<AbortingMiddleware>());
        server.addRequestMiddleware(std::make_unique<LogMiddleware>(true, false));

        using Router = ResourceHandler<QMap<QString, QString>>;
        auto answerMethod = [](const Request& request, const QMap<QString, QString>&) {
            return text(request.method + QStringLiteral(" hello"));
        };
        auto hello = std::make_unique<Router>(QStringLiteral("/hello"));
        hello->get(answerMethod).post(answerMethod).put(answerMethod).del(answerMethod);
        hello->on(QStringLiteral("OPTIONS"), [](const Request&, const QMap<QString, QString>&) { return noContent(); });
        server.addRequestMiddleware(std::move(hello));

        auto items = std::make_unique<Router>(QStringLiteral("/items/{id}"));
        items->get([](const Request&, const QMap<QString, QString>& params) {
            return text(QStringLiteral("item ") + params.value(QStringLiteral("id")));
        });
        server.addRequestMiddleware(std::move(items));

        auto echo = std::make_unique<Router>(QStringLiteral("/echo"));
        echo->post([](const Request& request, const QMap<QString, QString>&) {
            ResponseData answer = text(QString::fromUtf8(request.body));
            answer.headers.addHeader(QStringLiteral("x-client"), request.clientIp);
            return answer;
        });
        server.addRequestMiddleware(std::move(echo));

        auto multipart = std::make_unique<Router>(QStringLiteral("/multipart/{kind}"));
        multipart->get([](const Request&, const QMap<QString, QString>& params) {
            Part part;
            part.boundary = QStringLiteral("abc");
            part.headers.addHeader(Headers::ContentType, QStringLiteral("application/dicom"));
            if (params.value(QStringLiteral("kind")) == QLatin1String("file"))
                part.filePath = root + QStringLiteral("/data.bin");
            else
                part.data = "xyz";
            ResponseData answer;
            answer.body = QVector<Part>{part};
            return answer;
        });
        server.addRequestMiddleware(std::move(multipart));

        server.addRequestMiddleware(std::make_unique<StaticResourcesMiddleware>(root));
        server.addRequestMiddleware(std::make_unique<NotFoundMiddleware>());
    }

    static QTemporaryDir* dir;
    static QString root;
    static QByteArray small;
    static QByteArray big;
};

QTemporaryDir* HttpServerTest::dir = nullptr;
QString HttpServerTest::root;
QByteArray HttpServerTest::small;
QByteArray HttpServerTest::big;

QByteArray get(const QByteArray& target, const QByteArray& extra = QByteArray())
{
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

} // namespace

TEST_F(HttpServerTest, NotFoundAnswerIsExactlyStatusAndLength)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const QByteArray expected = "HTTP/1.1 404 Not Found\r\n"
                                "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(exchange(server.port(), get("/nothing")), expected);
    // An origin that is not listed gets no cross-origin header either.
    EXPECT_EQ(exchange(server.port(), get("/nothing", "Origin: https://evil.example\r\n")), expected);
    // HTTP/1.0 gets its own version back and, without keep-alive, a close.
    bool closed = false;
    const QByteArray old = exchange(server.port(), "GET /nothing HTTP/1.0\r\n\r\n", &closed);
    EXPECT_TRUE(old.startsWith("HTTP/1.0 404 Not Found\r\n"));
    EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, MethodsRoutesAndErrorsWithCurl)
{
    HttpTestServer server([](Server& s) { setup(s); });
    struct Case
    {
        const char* method;
        const char* path;
        const char* status;
        QByteArray body;
        QByteArray header;
    };
    const Case cases[] = {
        {"GET", "/hello", "HTTP/1.1 200 OK", "GET hello", "content-type: text/plain; charset=UTF-8"},
        {"POST", "/hello", "HTTP/1.1 200 OK", "POST hello", "Content-Length: 10"},
        {"PUT", "/hello", "HTTP/1.1 200 OK", "PUT hello", ""},
        {"DELETE", "/hello", "HTTP/1.1 200 OK", "DELETE hello", ""},
        {"OPTIONS", "/hello", "HTTP/1.1 204 No Content", "", ""},
        {"PATCH", "/hello", "HTTP/1.1 405 Method Not Allowed", "", "allow: PUT"},
        {"POST", "/items/3", "HTTP/1.1 405 Method Not Allowed", "", "allow: GET"},
        {"GET", "/items/3", "HTTP/1.1 200 OK", "item 3", ""},
        {"GET", "/items/3/more", "HTTP/1.1 404 Not Found", "", ""},
        {"GET", "/hello/", "HTTP/1.1 404 Not Found", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto result = HttpClient::curl({QStringLiteral("-i"), QStringLiteral("-X"), QString::fromLatin1(c.method),
                                              server.url(QString::fromLatin1(c.path))});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        const auto answers = splitAnswers(result.out);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].statusLine, QByteArray(c.status));
        EXPECT_EQ(answers[0].body, c.body);
        EXPECT_TRUE(answers[0].head.contains(c.header)) << answers[0].head.constData();
    }
    // 204 answers carry neither a body nor a length.
    const auto options = HttpClient::curl({QStringLiteral("-i"), QStringLiteral("-X"), QStringLiteral("OPTIONS"),
                                           server.url(QStringLiteral("/hello"))});
    EXPECT_FALSE(options.out.toLower().contains("content-length"));
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrderAroundLargeBodies)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const QByteArray requests =
        get("/items/1") + get("/big.bin") + get("/items/2") + "HEAD /data.bin HTTP/1.1\r\nHost: test\r\n\r\n" + get("/items/3");
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(requests);
    QByteArray received;
    while (!received.endsWith("item 3") && socket.waitForReadyRead(5000))
        received += socket.readAll();

    // HEAD announces the length of the body it does not send.
    const int headAt = received.indexOf("HTTP/1.1 200 OK", received.indexOf("item 2"));
    ASSERT_GT(headAt, 0);
    const QByteArray headAnswer = received.mid(headAt, received.indexOf("\r\n\r\n", headAt) + 4 - headAt);
    EXPECT_TRUE(headAnswer.contains("Content-Length: 1000\r\n"));
    const QByteArray rest = received.mid(headAt + headAnswer.size());
    EXPECT_TRUE(rest.startsWith("HTTP/1.1 200 OK")) << rest.left(40).constData();

    const auto answers = splitAnswers(received.left(headAt));
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers[0].body, QByteArray("item 1"));
    EXPECT_TRUE(answers[1].body == big) << "big body of " << answers[1].body.size() << " bytes";
    EXPECT_EQ(answers[2].body, QByteArray("item 2"));
    EXPECT_EQ(splitAnswers(rest).value(0).body, QByteArray("item 3"));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

    // The same from nc, in one packet.
    const auto fromNetcat = splitAnswers(HttpClient::netcat(server.port(), get("/items/7") + get("/items/8")));
    ASSERT_EQ(fromNetcat.size(), 2);
    EXPECT_EQ(fromNetcat[0].body, QByteArray("item 7"));
    EXPECT_EQ(fromNetcat[1].body, QByteArray("item 8"));
}

TEST_F(HttpServerTest, KeepAliveHoldsAndRequestsSplitAcrossReadsArriveWhole)
{
    HttpTestServer server([](Server& s) { setup(s); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    const QByteArray request = "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 11\r\n\r\nhello world";
    // Cut inside the target, a header name, a header value and the body.
    const QList<int> cuts{8, 35, 50, request.size() - 4, request.size()};
    for (int round = 0; round < 3; ++round) {
        int from = 0;
        for (int cut : cuts) {
            socket.write(request.mid(from, cut - from));
            socket.waitForBytesWritten(1000);
            socket.flush();
            QThread::msleep(30);
            from = cut;
        }
        QByteArray received;
        while (!received.endsWith("hello world") && socket.waitForReadyRead(5000))
            received += socket.readAll();
        const auto answers = splitAnswers(received);
        ASSERT_EQ(answers.size(), 1) << "round " << round;
        EXPECT_EQ(answers[0].body, QByteArray("hello world"));
        EXPECT_TRUE(answers[0].head.contains("x-client: 127.0.0.1\r\n"));
    }
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

    // "Connection: close": the answer, then the server closes.
    bool closed = false;
    const QByteArray last = exchange(server.port(), get("/items/9", "Connection: close\r\n") + get("/items/10"), &closed);
    EXPECT_TRUE(closed);
    const auto answers = splitAnswers(last);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].body, QByteArray("item 9"));
}

TEST_F(HttpServerTest, AnswersReachAClientThatClosedItsSendingSide)
{
    HttpTestServer server([](Server& s) { setup(s); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(get("/items/1") + get("/data.bin") + get("/items/2"));
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    ASSERT_EQ(::shutdown(int(socket.socketDescriptor()), SHUT_WR), 0);
    QByteArray received;
    while (socket.waitForReadyRead(5000))
        received += socket.readAll();
    received += socket.readAll();
    const auto answers = splitAnswers(received);
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers[0].body, QByteArray("item 1"));
    EXPECT_TRUE(answers[1].body == small);
    EXPECT_EQ(answers[2].body, QByteArray("item 2"));
}

// Requests the server cannot or will not read get their reason, and the
// connection ends after it; the requests behind them are not taken.
TEST_F(HttpServerTest, UnreadableRequestsAreAnsweredThenClosed)
{
    HttpTestServer server([](Server& s) { setup(s); });
    MessageCapture messages;
    struct Case
    {
        const char* what;
        QByteArray request;
        const char* status;
    };
    const Case cases[] = {
        {"header block over the limit", get("/items/1", "X-Big: " + QByteArray(70000, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"many header lines", get("/items/1", QByteArray("X-Line: aaaaaaaaaaaaaaaaaaaaaaaa\r\n").repeated(3000)),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"target over the limit", get("/items/" + QByteArray(20000, '1')), "HTTP/1.1 414 URI Too Long"},
        {"another major version", "GET /items/1 HTTP/2.0\r\nHost: t\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported"},
        {"HTTP/1.1 without Host", "GET /items/1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"two Host lines", "GET /items/1 HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"no request line", "hello there\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"header without colon", get("/items/1", "Bad Header\r\n"), "HTTP/1.1 400 Bad Request"},
        {"unreadable length", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: zz\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"broken chunk", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
         "HTTP/1.1 400 Bad Request"},
        // Codings the server cannot undo: the body cannot be read.
        {"chunked then gzip", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"gzip then chunked", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        // HTTP/1.0 has no transfer codings: faulty framing (even with a
        // keep-alive the client asked for).
        {"HTTP/1.0 chunked", "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.0 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool closed = false;
        const auto answers = splitAnswers(exchange(server.port(), c.request + get("/items/2"), &closed, 5000));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].statusLine, QByteArray(c.status));
        EXPECT_TRUE(closed);
    }
    // TE lists the codings a client takes in answers: one the server cannot
    // make is simply not used, and the answer comes as always.
    EXPECT_EQ(answersOf(server.port(), get("/items/1", "TE: chunked, gzip\r\nConnection: TE\r\n")).value(0).statusLine,
              QByteArray("HTTP/1.1 200 OK"));
    // HTTP/1.0 needs no Host; heads just under the limits are served.
    EXPECT_EQ(answersOf(server.port(), "GET /items/1 HTTP/1.0\r\n\r\n").value(0).body, QByteArray("item 1"));
    const QByteArray fits = "X-Big: " + QByteArray(60000, 'a') + "\r\n";
    EXPECT_EQ(answersOf(server.port(), get("/items/1", fits)).value(0).body, QByteArray("item 1"));
    EXPECT_EQ(answersOf(server.port(), get("/items/" + QByteArray(16000, '1'))).value(0).statusLine,
              QByteArray("HTTP/1.1 200 OK"));
}

TEST_F(HttpServerTest, OversizedBodyGets413AndTheRestIsNotRead)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const int runsBefore = requestStageRuns;
    const QByteArray tooLarge = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n" + QByteArray(2000, 'b');
    bool closed = false;
    const auto answers = splitAnswers(exchange(server.port(), tooLarge + get("/items/5"), &closed, 5000));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].statusLine, QByteArray("HTTP/1.1 413 Payload Too Large"));
    EXPECT_TRUE(answers[0].body.isEmpty());
    EXPECT_TRUE(closed);
    // A body at the limit is served, on a connection that stays open.
    const QByteArray atLimit = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1024\r\n\r\n" + QByteArray(1024, 'c');
    const auto served = answersOf(server.port(), atLimit + get("/items/6"), 2);
    ASSERT_EQ(served.size(), 2);
    EXPECT_EQ(served[0].body, QByteArray(1024, 'c'));
    EXPECT_EQ(served[1].body, QByteArray("item 6"));
    // The refused request never reached the request stage.
    EXPECT_EQ(requestStageRuns - runsBefore, 2);
}

// "Expect: 100-continue": the interim answer comes once the head is
// accepted, before the body is sent; a refused head gets its refusal
// instead, and the body is never read.
TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBody)
{
    HttpTestServer server([](Server& s) { setup(s); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    QByteArray received;
    while (!received.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        received += socket.readAll();
    EXPECT_EQ(received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    socket.write("hello");
    received.clear();
    while (!received.endsWith("hello") && socket.waitForReadyRead(5000))
        received += socket.readAll();
    EXPECT_EQ(splitAnswers(received).value(0).body, QByteArray("hello"));

    bool closed = false;
    const QByteArray refused = exchange(
        server.port(), "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
        &closed, 5000);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 413 Payload Too Large\r\n")) << refused.constData();
    EXPECT_FALSE(refused.contains("100 Continue"));
    EXPECT_TRUE(closed);
}

// A chunked body that never ends is refused as it passes the limit; the
// server stops reading then, so the client can only fill the kernel's
// buffers, not the server's memory.
TEST(HttpServerBodies, EndlessChunkedBodyIsCutAtTheLimit)
{
    HttpTestServer server([](Server& s) {
        s.setMaxBodySize(1 << 20);
        s.addRequestMiddleware(std::make_unique<NotFoundMiddleware>());
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const timeval sendLimit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    const QByteArray head = "POST /sink HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
    const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
    qint64 sent = 0;
    constexpr qint64 Attempted = qint64(512) << 20;
    while (sent < Attempted) {
        const ssize_t written = ::send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (written <= 0)
            break;
        sent += written;
    }
    // Far less than attempted got through before the server stopped reading.
    EXPECT_LT(sent, qint64(64) << 20);
    QByteArray received;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        received.append(buffer, int(got));
    }
    ::close(client);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 413 Payload Too Large\r\n")) << received.left(80).constData();
}

TEST_F(HttpServerTest, AbortedRequestClosesWithoutAnswer)
{
    HttpTestServer server([](Server& s) { setup(s); });
    bool closed = false;
    EXPECT_TRUE(exchange(server.port(), get("/abort"), &closed, 5000).isEmpty());
    EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, MultipartAnswersAreFramedExactly)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const auto inMemory = answersOf(server.port(), get("/multipart/data"));
    ASSERT_EQ(inMemory.size(), 1);
    EXPECT_TRUE(inMemory[0].head.contains("Content-Length: 54\r\n"));
    EXPECT_EQ(inMemory[0].body, QByteArray("--abc\r\ncontent-type: application/dicom\r\n\r\nxyz\r\n--abc--"));

    const auto fromFile = answersOf(server.port(), get("/multipart/file"));
    ASSERT_EQ(fromFile.size(), 1);
    EXPECT_EQ(fromFile[0].body, "--abc\r\ncontent-type: application/dicom\r\n\r\n" + small + "\r\n--abc--");
}

TEST_F(HttpServerTest, StaticFilesRangesAndTypes)
{
    HttpTestServer server([](Server& s) { setup(s); });
    struct Case
    {
        const char* target;
        const char* range;
        const char* status;
        QByteArray body;
        QByteArray header;
    };
    const Case cases[] = {
        {"/", nullptr, "HTTP/1.1 200 OK", "<html>home</html>", "content-type: text/html"},
        {"/sub/", nullptr, "HTTP/1.1 200 OK", "<html>sub</html>", ""},
        {"/sub", nullptr, "HTTP/1.1 200 OK", "<html>sub</html>", ""},
        {"/a/", nullptr, "HTTP/1.1 404 Not Found", "", ""},
        {"/style.css", nullptr, "HTTP/1.1 200 OK", "body {}", "content-type: text/css"},
        {"/data.bin", nullptr, "HTTP/1.1 200 OK", small, "last-modified: "},
        {"/a/../data.bin", nullptr, "HTTP/1.1 200 OK", small, ""},
        {"/inside-link", nullptr, "HTTP/1.1 200 OK", small, ""},
        {"/data.bin", "bytes=0-99", "HTTP/1.1 206 Partial Content", small.left(100), "content-range: bytes 0-99/1000"},
        {"/data.bin", "bytes=990-", "HTTP/1.1 206 Partial Content", small.mid(990), "content-range: bytes 990-999/1000"},
        {"/data.bin", "bytes=-100", "HTTP/1.1 206 Partial Content", small.mid(900), "content-range: bytes 900-999/1000"},
        {"/data.bin", "bytes=995-2000", "HTTP/1.1 206 Partial Content", small.mid(995), "bytes 995-999/1000"},
        {"/data.bin", "bytes=1000-1001", "HTTP/1.1 416 Range Not Satisfiable", "", "content-range: bytes */1000"},
        // Ranges that cannot be read as one byte range are ignored: a last
        // position before the first, a number too large to count, several
        // ranges, another unit, no positions.
        {"/data.bin", "bytes=9-3", "HTTP/1.1 200 OK", small, "Content-Length: 1000"},
        {"/data.bin", "bytes=9-0", "HTTP/1.1 200 OK", small, ""},
        {"/data.bin", "bytes=99999999999999999999-", "HTTP/1.1 200 OK", small, ""},
        {"/data.bin", "bytes=0-99999999999999999999", "HTTP/1.1 200 OK", small, ""},
        {"/data.bin", "bytes=0-1,5-6", "HTTP/1.1 200 OK", small, "Content-Length: 1000"},
        {"/data.bin", "items=0-1", "HTTP/1.1 200 OK", small, ""},
        {"/data.bin", "bytes=abc", "HTTP/1.1 200 OK", small, ""},
        {"/data.bin", "bytes=-", "HTTP/1.1 200 OK", small, ""},
        {"/empty.txt", "bytes=0-", "HTTP/1.1 416 Range Not Satisfiable", "", "content-range: bytes */0"},
        {"/empty.txt", nullptr, "HTTP/1.1 200 OK", "", "Content-Length: 0"},
        {"/missing.txt", nullptr, "HTTP/1.1 404 Not Found", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + (c.range ? c.range : ""));
        const QByteArray extra = c.range ? "Range: " + QByteArray(c.range) + "\r\n" : QByteArray();
        const auto answers = answersOf(server.port(), get(c.target, extra));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].statusLine, QByteArray(c.status));
        EXPECT_TRUE(answers[0].body == c.body) << answers[0].body.size() << " bytes";
        EXPECT_TRUE(answers[0].head.contains(c.header)) << answers[0].head.constData();
    }
    const QByteArray head = answersOf(server.port(), get("/data.bin")).value(0).head;
    static const QRegularExpression httpDate(
        QStringLiteral("\r\nlast-modified: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|"
                       "Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"));
    EXPECT_TRUE(httpDate.match(QString::fromLatin1(head)).hasMatch()) << head.constData();
}

TEST_F(HttpServerTest, StaticFilesAnswerConditionalRequestsByTheirModificationTime)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const QString name = root + QStringLiteral("/dated.bin");
    ASSERT_TRUE(writeFile(name, small));
    // Sunday, 14 January 2024, 10:00:00 UTC.
    const struct timeval times[2] = {{1705226400, 0}, {1705226400, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(name).constData(), times), 0);
    const QByteArray modified = "Sun, 14 Jan 2024 10:00:00 GMT";
    struct Case
    {
        const char* method;
        QByteArray headers;
        const char* status;
        QByteArray body;
    };
    const Case cases[] = {
        // Not changed since the date the client holds (or later): 304. A
        // HEAD answer here is a 304 too, so it carries no body to frame.
        {"GET", "If-Modified-Since: " + modified, "HTTP/1.1 304 Not Modified", ""},
        {"HEAD", "If-Modified-Since: " + modified, "HTTP/1.1 304 Not Modified", ""},
        {"GET", "If-Modified-Since: Mon, 15 Jan 2024 00:00:00 GMT", "HTTP/1.1 304 Not Modified", ""},
        {"GET", "If-Modified-Since: Sunday, 14-Jan-24 10:00:00 GMT", "HTTP/1.1 304 Not Modified", ""},
        {"GET", "If-Modified-Since: Sun Jan 14 10:00:00 2024", "HTTP/1.1 304 Not Modified", ""},
        {"GET", "If-Modified-Since: Sun, 14 Jan 2024 09:59:59 GMT", "HTTP/1.1 200 OK", small},
        {"GET", "If-Modified-Since: yesterday", "HTTP/1.1 200 OK", small},
        // Changed after the date the client's change was based on: 412.
        {"GET", "If-Unmodified-Since: Sat, 01 Jan 2022 00:00:00 GMT", "HTTP/1.1 412 Precondition Failed", ""},
        {"GET", "If-Unmodified-Since: " + modified, "HTTP/1.1 200 OK", small},
        {"GET", "If-Unmodified-Since: Sat, 01 Jan 2022 00:00:00 GMT\r\nIf-Modified-Since: " + modified,
         "HTTP/1.1 412 Precondition Failed", ""},
        // A resumed download gets the rest only of the version it began.
        {"GET", "Range: bytes=10-19\r\nIf-Range: " + modified, "HTTP/1.1 206 Partial Content", small.mid(10, 10)},
        {"GET", "Range: bytes=10-19\r\nIf-Range: Sat, 13 Jan 2024 10:00:00 GMT", "HTTP/1.1 200 OK", small},
        {"GET", "Range: bytes=10-19\r\nIf-Range: \"an-entity-tag\"", "HTTP/1.1 200 OK", small},
        {"GET", "Range: bytes=10-19\r\nIf-Range: W/\"weak\"", "HTTP/1.1 200 OK", small},
        // No resource carries an entity tag: If-Match holds for "*" only,
        // If-None-Match fails for "*" only, and each takes the place of its
        // date field.
        {"GET", "If-Match: \"nope\"", "HTTP/1.1 412 Precondition Failed", ""},
        {"HEAD", "If-Match: \"nope\", W/\"other\"", "HTTP/1.1 412 Precondition Failed", ""},
        {"GET", "If-Match: *", "HTTP/1.1 200 OK", small},
        {"GET", "If-Match: *\r\nIf-Unmodified-Since: Sat, 01 Jan 2022 00:00:00 GMT", "HTTP/1.1 200 OK", small},
        {"GET", "If-None-Match: *", "HTTP/1.1 304 Not Modified", ""},
        {"HEAD", "If-None-Match: *", "HTTP/1.1 304 Not Modified", ""},
        {"GET", "If-None-Match: \"other\"", "HTTP/1.1 200 OK", small},
        {"GET", "If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified, "HTTP/1.1 200 OK", small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.headers.constData());
        const QByteArray request =
            QByteArray(c.method) + " /dated.bin HTTP/1.1\r\nHost: test\r\n" + c.headers + "\r\n\r\n";
        const auto answers = answersOf(server.port(), request);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].statusLine, QByteArray(c.status));
        EXPECT_TRUE(answers[0].body == c.body) << answers[0].body.size() << " bytes";
        if (QByteArray(c.status).contains("304"))
            EXPECT_TRUE(answers[0].head.contains("last-modified: " + modified)) << answers[0].head.constData();
    }
    ASSERT_TRUE(QFile::remove(name));
}

TEST_F(HttpServerTest, NoPathOutsideTheRootWhateverTheEncoding)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const char* targets[] = {
        "/a/../../secret.txt",
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/a/..%2f..%2fsecret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt",
        "/outside-link",
        "/data.bin%00.txt",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const auto answers = answersOf(server.port(), get(target));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
        EXPECT_FALSE(answers[0].body.contains("secret"));
    }
    // curl without its own path clean-up, as an attacker would send it.
    const auto result = HttpClient::curl({QStringLiteral("--path-as-is"), QStringLiteral("-o"), QStringLiteral("-"),
                                          QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                          server.url(QStringLiteral("/sub/../../secret.txt"))});
    EXPECT_EQ(result.out, QByteArray("403"));
}

TEST_F(HttpServerTest, StaticFileChangedOrRemovedOnDiskIsSeenAtOnce)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const QString name = root + QStringLiteral("/changing");
    const auto fetch = [&server] {
        const auto answers = answersOf(server.port(), get("/changing"));
        return answers.size() == 1 ? answers[0] : HttpClient::Answer();
    };
    ASSERT_TRUE(writeFile(name, "<!DOCTYPE html><html><body>one</body></html>"));
    auto answer = fetch();
    EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    EXPECT_EQ(answer.body, QByteArray("<!DOCTYPE html><html><body>one</body></html>"));
    EXPECT_TRUE(answer.head.contains("content-type: text/html")) << answer.head.constData();

    // Same name, other content and type, in the same second as the first.
    ASSERT_TRUE(writeFile(name, "%PDF-1.4\n"));
    answer = fetch();
    EXPECT_EQ(answer.body, QByteArray("%PDF-1.4\n"));
    EXPECT_TRUE(answer.head.contains("content-type: application/pdf")) << answer.head.constData();

    // Replaced by a larger file, sent from the file rather than read whole.
    ASSERT_TRUE(writeFile(name + QStringLiteral(".new"), big));
    ASSERT_EQ(::rename(QFile::encodeName(name + QStringLiteral(".new")).constData(), QFile::encodeName(name).constData()), 0);
    answer = fetch();
    EXPECT_TRUE(answer.body == big) << answer.body.size() << " bytes";

    ASSERT_TRUE(QFile::remove(name));
    EXPECT_EQ(fetch().statusLine, QByteArray("HTTP/1.1 404 Not Found"));

    // A link out of the folder put where the file was is refused.
    ASSERT_TRUE(QFile::link(dir->filePath(QStringLiteral("secret.txt")), name));
    answer = fetch();
    EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    EXPECT_FALSE(answer.body.contains("secret"));
    ASSERT_TRUE(QFile::remove(name));
}

// Small files that have stayed unchanged a while are answered from memory
// after a stat of their path; every change on disk still reaches the next
// request, and so does a link put where a kept file was.
TEST_F(HttpServerTest, KeptSmallFilesFollowEveryChangeOnDisk)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const QString rewritten = root + QStringLiteral("/kept-rewritten.html");
    const QString linked = root + QStringLiteral("/kept-linked.html");
    const QString removed = root + QStringLiteral("/kept-removed.html");
    const QByteArray before = "<!DOCTYPE html><p>small page A</p>";
    const QByteArray after = "<!DOCTYPE html><p>small page B</p>";
    for (const QString& name : {rewritten, linked, removed})
        ASSERT_TRUE(writeFile(name, before));
    // Kept only once the change is older than the file system's clock can
    // tell apart from a later one.
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(removed).constData(), &status), 0);
    while (::time(nullptr) < status.st_ctim.tv_sec + 3)
        QThread::msleep(100);
    const auto fetch = [&server](const QByteArray& target, const QByteArray& extra = QByteArray()) {
        const auto answers = answersOf(server.port(), get(target, extra));
        return answers.size() == 1 ? answers[0] : HttpClient::Answer();
    };
    for (const char* target : {"/kept-rewritten.html", "/kept-linked.html", "/kept-removed.html"}) {
        SCOPED_TRACE(target);
        // The first request reads the file; the next ones are answered from
        // what it kept.
        for (int i = 0; i < 2; ++i) {
            const auto answer = fetch(target);
            EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
            EXPECT_EQ(answer.body, before);
            EXPECT_TRUE(answer.head.contains("content-type: text/html")) << answer.head.constData();
        }
    }
    auto answer = fetch("/kept-linked.html", "Range: bytes=15-23\r\n");
    EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 206 Partial Content"));
    EXPECT_EQ(answer.body, before.mid(15, 9));

    // The same size, written in place: the same file, changed.
    {
        QFile file(rewritten);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(after), after.size());
    }
    EXPECT_EQ(fetch("/kept-rewritten.html").body, after);

    ASSERT_TRUE(QFile::remove(linked));
    ASSERT_TRUE(QFile::link(dir->filePath(QStringLiteral("secret.txt")), linked));
    answer = fetch("/kept-linked.html");
    EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    EXPECT_FALSE(answer.body.contains("secret"));

    ASSERT_TRUE(QFile::remove(removed));
    EXPECT_EQ(fetch("/kept-removed.html").statusLine, QByteArray("HTTP/1.1 404 Not Found"));
    for (const QString& name : {rewritten, linked})
        ASSERT_TRUE(QFile::remove(name));
}

TEST_F(HttpServerTest, LargeFileStreamsIntactToCurl)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const QString out = dir->filePath(QStringLiteral("download.bin"));
    const auto whole = HttpClient::curl({QStringLiteral("-o"), out, server.url(QStringLiteral("/big.bin"))});
    ASSERT_EQ(whole.exitCode, 0) << whole.err.constData();
    QFile downloaded(out);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(downloaded.readAll() == big);

    const auto tail = HttpClient::curl({QStringLiteral("-r"), QStringLiteral("-5"), server.url(QStringLiteral("/big.bin"))});
    EXPECT_EQ(tail.out, big.right(5));
}

// A file body leaves straight from the file as far as the socket takes it
// and waits while the socket is full. A client with a small receive buffer
// that reads slowly gets a range of a large file whole, the answers behind
// it in order, and a HEAD answer without a byte of body.
TEST_F(HttpServerTest, FileAnswersReachASlowReaderWholeAndInOrder)
{
    HttpTestServer server([](Server& s) { setup(s); });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int receiveBuffer = 8192;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    const timeval receiveLimit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof(receiveLimit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const auto sendAll = [client](const QByteArray& bytes) {
        return ::send(client, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    ASSERT_TRUE(sendAll(get("/big.bin", "Range: bytes=100000-3245678\r\n") + get("/items/1")
                        + "HEAD /big.bin HTTP/1.1\r\nHost: test\r\n\r\n"));
    // Nothing is read at first, so the server finds the socket full.
    QThread::msleep(300);

    QByteArray received;
    QList<HttpClient::Answer> answers;
    QByteArray rest;
    char buffer[4096];
    while (!rest.contains("\r\n\r\n")) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        received.append(buffer, int(got));
        if (received.size() % (16 * 1024) < got)
            QThread::usleep(1000);
        answers = splitAnswers(received);
        if (answers.size() == 2)
            rest = received.mid(answers[0].head.size() + answers[0].body.size() + answers[1].head.size()
                                + answers[1].body.size());
    }
    ASSERT_EQ(answers.size(), 2) << received.left(200).constData();
    EXPECT_EQ(answers[0].statusLine, QByteArray("HTTP/1.1 206 Partial Content"));
    EXPECT_TRUE(answers[0].head.contains("content-range: bytes 100000-3245678/25165841\r\n"))
        << answers[0].head.constData();
    EXPECT_TRUE(answers[0].body == big.mid(100000, 3145679)) << answers[0].body.size() << " bytes";
    EXPECT_EQ(answers[1].body, QByteArray("item 1"));
    EXPECT_TRUE(rest.startsWith("HTTP/1.1 200 OK\r\n")) << rest.constData();
    EXPECT_TRUE(rest.contains("Content-Length: 25165841\r\n")) << rest.constData();
    EXPECT_TRUE(rest.endsWith("\r\n\r\n")) << rest.size() << " bytes after the second answer";

    // The next answer on the connection follows the HEAD answer's head at
    // once: no body bytes came between them.
    ASSERT_TRUE(sendAll(get("/items/2")));
    QByteArray next;
    while (splitAnswers(next).isEmpty()) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        next.append(buffer, int(got));
    }
    ::close(client);
    const auto last = splitAnswers(next);
    ASSERT_EQ(last.size(), 1) << next.left(200).constData();
    EXPECT_EQ(last[0].statusLine, QByteArray("HTTP/1.1 200 OK"));
    EXPECT_EQ(last[0].body, QByteArray("item 2"));
}

TEST_F(HttpServerTest, ClientAddressFromForwardingHeadersOnlyBehindTrustedProxy)
{
    const QByteArray request = "POST /echo HTTP/1.1\r\nHost: t\r\nX-Forwarded-For: 1.2.3.4, 10.9.8.7\r\n"
                               "Content-Length: 0\r\n\r\n";
    {
        HttpTestServer direct([](Server& s) { setup(s); });
        EXPECT_TRUE(answersOf(direct.port(), request).value(0).head.contains("x-client: 127.0.0.1\r\n"));
    }
    HttpTestServer proxied([](Server& s) { setup(s, {QStringLiteral("127.0.0.1")}); });
    EXPECT_TRUE(answersOf(proxied.port(), request).value(0).head.contains("x-client: 10.9.8.7\r\n"));
}

TEST_F(HttpServerTest, SlowAndIdlePeersAreCutOffWhileOthersAreServed)
{
    HttpTestServer server(
        [](Server& s) {
            ConnectionTimeouts timeouts;
            timeouts.idleMs = 1500;
            timeouts.headerMs = 1500;
            timeouts.transferMs = 1500;
            s.setTimeouts(timeouts);
            s.setThreadCount(1);
            setup(s);
        },
        1);
    // A header block dribbled one byte every 200 ms never completes in time.
    QTcpSocket loris;
    loris.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(loris.waitForConnected(5000));
    const QByteArray request = get("/items/1", "X-Slow: " + QByteArray(200, 's') + "\r\n");
    int sent = 0;
    bool servedMeanwhile = false;
    QElapsedTimer clock;
    clock.start();
    while (loris.state() == QAbstractSocket::ConnectedState && sent < request.size() && clock.elapsed() < 20000) {
        loris.write(request.mid(sent++, 1));
        loris.waitForBytesWritten(100);
        loris.waitForReadyRead(200);
        // The same single worker still answers another client.
        if (!servedMeanwhile && sent == 3)
            servedMeanwhile = answersOf(server.port(), get("/items/2")).value(0).body == "item 2";
    }
    EXPECT_TRUE(servedMeanwhile);
    EXPECT_LT(sent, request.size());
    EXPECT_NE(loris.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(loris.readAll().isEmpty());

    // An idle keep-alive connection is closed too.
    bool closed = false;
    const auto answers = splitAnswers(exchange(server.port(), get("/items/3"), &closed, 8000));
    EXPECT_EQ(answers.value(0).body, QByteArray("item 3"));
    EXPECT_TRUE(closed);
}

// Bodies many reads long arrive whole, whether framed by Content-Length or
// chunked and whatever the declared length reserved; the limit still holds
// for both framings.
TEST(HttpServerBodies, LargeBodiesArriveWholeAndTheLimitHolds)
{
    constexpr int Limit = 6 * 1024 * 1024;
    HttpTestServer server([](Server& s) {
        s.setMaxBodySize(Limit);
        auto digest = std::make_unique<ResourceHandler<QMap<QString, QString>>>(QStringLiteral("/digest"));
        digest->post([](const Request& request, const QMap<QString, QString>&) {
            return text(QString::number(request.body.size()) + QLatin1Char(' ')
                        + QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Sha1).toHex()));
        });
        s.addRequestMiddleware(std::move(digest));
        s.addRequestMiddleware(std::make_unique<NotFoundMiddleware>());
    });
    auto expected = [](const QByteArray& body) {
        return QByteArray::number(body.size()) + ' ' + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
    };
    auto sized = [](const QByteArray& body) {
        return "POST /digest HTTP/1.1\r\nHost: t\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
               + body;
    };
    auto chunked = [](const QByteArray& body) {
        QByteArray request = "POST /digest HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int at = 0; at < body.size(); at += 300000) {
            const QByteArray chunk = body.mid(at, 300000);
            request += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        return request + "0\r\n\r\n";
    };
    const QByteArray atLimit = randomBytes(Limit);
    const QByteArray odd = randomBytes(3 * 1024 * 1024 + 7);
    const QByteArray over = randomBytes(Limit + 1);
    // The connection ends after the 413: the request behind it is not
    // taken.
    const auto answers = answersOf(server.port(),
                                   sized(atLimit) + chunked(odd) + sized("tiny") + sized(over) + sized(odd), 5);
    ASSERT_EQ(answers.size(), 4);
    EXPECT_EQ(answers[0].body, expected(atLimit));
    EXPECT_EQ(answers[1].body, expected(odd));
    EXPECT_EQ(answers[2].body, expected("tiny"));
    EXPECT_EQ(answers[3].statusLine, QByteArray("HTTP/1.1 413 Payload Too Large"));
    EXPECT_EQ(answersOf(server.port(), chunked(over)).value(0).statusLine,
              QByteArray("HTTP/1.1 413 Payload Too Large"));
}

namespace {

// A blocking client socket to the test server, its reads bounded by 10 s.
int connectedClient(quint16 port)
{
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval receiveLimit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof(receiveLimit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

// Everything the server sends until it closes, resets or falls silent.
QByteArray receiveAll(int client)
{
    QByteArray received;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(client, buffer, sizeof(buffer), 0)) > 0)
        received.append(buffer, int(got));
    return received;
}

} // namespace

// A refused body's answer waits in the client's receive buffer while the
// client goes on sending the body. The connection ends only when the client
// has stopped or sends too slowly, never by a clock that a busy machine can
// outrun, so the answer is there when the client reads it.
TEST_F(HttpServerTest, RefusalOfABodyReachesAClientStillSendingIt)
{
    HttpTestServer server([](Server& s) { setup(s); });
    struct Case
    {
        const char* name;
        int length;
        int pieces;
        int pieceSize;
        int pauseMs;
        bool answerRead;
    };
    const Case cases[] = {
        // 600 KiB over about 3 s, read only after the last byte: longer
        // than a drain bounded by the clock.
        {"steady sender", 12 * 50 * 1024, 12, 50 * 1024, 250, true},
        // A byte every 100 ms for up to a minute: cut off long before.
        {"trickling sender", 100000, 600, 1, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int client = connectedClient(server.port());
        ASSERT_GE(client, 0);
        const QByteArray head = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: "
                                + QByteArray::number(c.length) + "\r\n\r\n";
        ASSERT_EQ(::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
        const QByteArray piece(c.pieceSize, 'p');
        int sent = 0;
        while (sent < c.pieces
               && ::send(client, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) == piece.size()) {
            ++sent;
            QThread::msleep(c.pauseMs);
        }
        const QByteArray received = receiveAll(client);
        ::close(client);
        if (c.answerRead) {
            EXPECT_EQ(sent, c.pieces);
            EXPECT_TRUE(received.startsWith("HTTP/1.1 413 Payload Too Large\r\n")) << received.left(200).constData();
        } else {
            EXPECT_LT(sent, c.pieces) << "the server took a trickle for a minute";
        }
    }
}

// Cross-origin headers go only to the listed origins, with the origin
// itself (never "*") and a Vary that keeps caches from mixing them up.
TEST_F(HttpServerTest, CrossOriginHeadersOnlyForListedOrigins)
{
    HttpTestServer server([](Server& s) {
        s.setCorsOrigins({QStringLiteral("https://viewer.example"), QStringLiteral("http://127.0.0.1:3000")});
        setup(s);
    });
    const QByteArray listed = answersOf(server.port(), get("/items/1", "Origin: https://viewer.example\r\n")).value(0).head;
    EXPECT_TRUE(listed.contains("\r\nAccess-Control-Allow-Origin: https://viewer.example\r\n")) << listed.constData();
    EXPECT_TRUE(listed.contains("\r\nAccess-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n"));
    EXPECT_TRUE(listed.contains("\r\nVary: Origin\r\n"));
    const QByteArray preflight = answersOf(server.port(), "OPTIONS /hello HTTP/1.1\r\nHost: t\r\nOrigin: "
                                                          "http://127.0.0.1:3000\r\nAccess-Control-Request-Method: "
                                                          "DELETE\r\n\r\n")
                                     .value(0)
                                     .head;
    EXPECT_TRUE(preflight.contains("\r\nAccess-Control-Allow-Origin: http://127.0.0.1:3000\r\n")) << preflight.constData();
    for (const QByteArray& origin : {QByteArray("https://evil.example"), QByteArray("https://viewer.example.evil"),
                                     QByteArray("null"), QByteArray("*")}) {
        SCOPED_TRACE(origin.constData());
        const QByteArray head = answersOf(server.port(), get("/items/1", "Origin: " + origin + "\r\n")).value(0).head;
        EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n"));
        EXPECT_FALSE(head.toLower().contains("access-control-")) << head.constData();
    }
}

namespace {

// Throws what the path names, in the headers stage, the request stage or
// the body sink.
class ThrowingMiddleware : public Middleware
{
public:
    class ThrowingSink : public BodySink
    {
    public:
        void write(const char*, qint64) override { throw std::runtime_error("disk gone"); }
    };

    MiddlewareResult processHeaders(const Request& request, Response&) override
    {
        const QString path = request.url.path();
        if (path == QLatin1String("/throw/head"))
            throw std::runtime_error("head failure");
        if (path == QLatin1String("/throw/sink"))
            request.bodySink = std::make_shared<ThrowingSink>();
        return MiddlewareResult();
    }
    MiddlewareResult processRequest(const Request& request, Response&) override
    {
        const QString path = request.url.path();
        if (path == QLatin1String("/throw/alloc"))
            throw std::bad_alloc();
        if (path == QLatin1String("/throw/other"))
            throw 42;
        return MiddlewareResult();
    }
};

} // namespace

TEST_F(HttpServerTest, AFailingHandlerEndsItsRequestWith500AndTheServerGoesOn)
{
    HttpTestServer server([](Server& s) {
        auto throwing = std::make_unique<ThrowingMiddleware>();
        s.addHeadersMiddleware(std::make_unique<ThrowingMiddleware>());
        s.addRequestMiddleware(std::move(throwing));
        setup(s);
    });
    MessageCapture messages;
    const QByteArray requests[] = {
        get("/throw/head"),
        get("/throw/alloc"),
        get("/throw/other"),
        "POST /throw/sink HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789",
    };
    for (const QByteArray& request : requests) {
        SCOPED_TRACE(request.left(request.indexOf('\r')).constData());
        bool closed = false;
        const auto answers = splitAnswers(exchange(server.port(), request + get("/items/1"), &closed, 5000));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].statusLine, QByteArray("HTTP/1.1 500 Internal Server Error"));
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(messages.contains(QStringLiteral("request stage of GET /throw/alloc from 127.0.0.1 failed: std::bad_alloc")));
    EXPECT_TRUE(messages.contains(QStringLiteral("headers stage of GET /throw/head from 127.0.0.1 failed: head failure")));
    EXPECT_TRUE(messages.contains(QStringLiteral("could not be taken: disk gone")));
    EXPECT_EQ(answersOf(server.port(), get("/items/2")).value(0).body, QByteArray("item 2"));
}

namespace {
std::atomic<bool> slowEntered{false};
std::atomic<bool> slowReleased{false};
} // namespace

// While one worker runs a long request, new connections go to the idle
// worker instead of waiting behind it.
TEST_F(HttpServerTest, NewConnectionsAreNotQueuedBehindABusyWorker)
{
    HttpTestServer server(
        [](Server& s) {
            auto slow = std::make_unique<ResourceHandler<QMap<QString, QString>>>(QStringLiteral("/slow"));
            slow->get([](const Request&, const QMap<QString, QString>&) {
                slowEntered = true;
                for (int i = 0; i < 400 && !slowReleased; ++i)
                    QThread::msleep(50);
                return text(QStringLiteral("slow done"));
            });
            s.addRequestMiddleware(std::move(slow));
            setup(s);
        },
        2);
    slowEntered = false;
    slowReleased = false;
    QTcpSocket slowClient;
    slowClient.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(slowClient.waitForConnected(5000));
    slowClient.write(get("/slow"));
    slowClient.waitForBytesWritten(1000);
    ASSERT_TRUE(TestSupport::waitFor([] { return slowEntered.load(); }));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answersOf(server.port(), get("/items/4")).value(0).body, QByteArray("item 4"));
    }
    EXPECT_FALSE(slowClient.bytesAvailable() > 0 || slowClient.waitForReadyRead(0));
    slowReleased = true;
    QByteArray received;
    while (!received.endsWith("slow done") && slowClient.waitForReadyRead(10000))
        received += slowClient.readAll();
    EXPECT_EQ(splitAnswers(received).value(0).body, QByteArray("slow done"));
}

namespace {
// A connection from the given loopback address, or nullptr when it could
// not be made.
std::unique_ptr<QTcpSocket> connectFrom(const char* from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(QString::fromLatin1(from))))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// True when the server answers a request on the connection; false when it
// closed it unanswered.
bool answered(QTcpSocket& socket)
{
    socket.write(get("/items/1"));
    QByteArray received;
    while (!received.endsWith("item 1") && socket.waitForReadyRead(5000))
        received += socket.readAll();
    return received.endsWith("item 1");
}
} // namespace

// Above the caps, in all and per address, a new connection is closed at
// once; the others, and other addresses below the caps, are still served.
TEST_F(HttpServerTest, ConnectionsAboveTheCapsAreClosedAtOnce)
{
    HttpTestServer server([](Server& s) {
        s.setConnectionLimits(5, 3);
        setup(s);
    });
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(connectFrom("127.0.0.1", server.port()));
    for (auto& socket : held)
        ASSERT_TRUE(socket && answered(*socket));
    auto fourth = connectFrom("127.0.0.1", server.port());
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(answered(*fourth)) << "a fourth connection from one address";

    auto other = connectFrom("127.0.0.2", server.port());
    ASSERT_TRUE(other);
    EXPECT_TRUE(answered(*other)) << "another address";
    auto fifth = connectFrom("127.0.0.3", server.port());
    ASSERT_TRUE(fifth && answered(*fifth));
    auto sixth = connectFrom("127.0.0.4", server.port());
    ASSERT_TRUE(sixth);
    EXPECT_FALSE(answered(*sixth)) << "a connection above the total";

    // A closed connection makes room again.
    held.front()->disconnectFromHost();
    held.front().reset();
    EXPECT_TRUE(TestSupport::waitFor([&] {
        auto again = connectFrom("127.0.0.1", server.port());
        return again && answered(*again);
    }));
}

// Out of descriptors, a connection cannot be accepted: the process goes on
// (a worker that had to make its event loop now would end it) and accepts
// again once descriptors are free.
TEST_F(HttpServerTest, RunningOutOfDescriptorsRefusesAndAcceptingResumes)
{
    HttpTestServer server([](Server& s) {
        s.setConnectionLimits(100000, 100000);
        setup(s);
    });
    MessageCapture messages;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    const rlim_t open = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    rlimit scarce = original;
    scarce.rlim_cur = open + 30;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
    std::vector<int> clients;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0)
            break;
        clients.push_back(client);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    // The server may have taken the last descriptor itself: one more
    // connection, on a descriptor freed for it, waits where none is left.
    ASSERT_FALSE(clients.empty());
    ::close(clients.back());
    clients.back() = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(clients.back(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    TestSupport::waitFor([&] { return messages.contains(QStringLiteral("accepting a connection failed")); }, 2000);
    for (int client : clients)
        ::close(client);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return answersOf(server.port(), get("/items/1")).value(0).body == "item 1"; }));
}

namespace {
std::atomic<int> bulkEntered{0};
std::atomic<bool> bulkReleased{false};
} // namespace

// A bulk handler runs on the work pool: the only worker goes on answering
// other connections meanwhile, the bulk request's own connection answers in
// order once it is done, and a client that leaves before it is done leaves
// the server serving.
TEST_F(HttpServerTest, BulkWorkLeavesTheWorkerFreeAndAnswersInOrder)
{
    HttpTestServer server(
        [](Server& s) {
            auto bulk = std::make_unique<ResourceHandler<QMap<QString, QString>>>(QStringLiteral("/bulk"));
            bulk->get(
                [](const Request& request, const QMap<QString, QString>&) {
                    ++bulkEntered;
                    for (int i = 0; i < 400 && !bulkReleased; ++i)
                        QThread::msleep(50);
                    return text(QStringLiteral("bulk done for ") + request.url.query());
                },
                Work::Bulk);
            s.addRequestMiddleware(std::move(bulk));
            setup(s);
        },
        1);
    bulkEntered = 0;
    bulkReleased = false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(get("/bulk?a") + get("/items/7"));
    client.waitForBytesWritten(1000);
    QTcpSocket leaving;
    leaving.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(leaving.waitForConnected(5000));
    leaving.write(get("/bulk?b"));
    leaving.waitForBytesWritten(1000);
    ASSERT_TRUE(TestSupport::waitFor([] { return bulkEntered.load() == 2; }));
    leaving.abort();

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answersOf(server.port(), get("/items/4")).value(0).body, QByteArray("item 4"));
    }
    // The request behind the bulk one on its connection waits its turn.
    EXPECT_FALSE(client.bytesAvailable() > 0 || client.waitForReadyRead(0));
    bulkReleased = true;
    QByteArray received;
    while (splitAnswers(received).size() < 2 && client.waitForReadyRead(10000))
        received += client.readAll();
    const auto answers = splitAnswers(received);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].body, QByteArray("bulk done for a"));
    EXPECT_EQ(answers[1].body, QByteArray("item 7"));
    EXPECT_EQ(answersOf(server.port(), get("/items/5")).value(0).body, QByteArray("item 5"));
}

// One client runs at most its share of the pool at once; its further tasks
// wait without a thread, so another client's task starts at once.
TEST(WorkPoolTest, AClientRunsAtMostItsShareAndOthersStillStart)
{
    WorkPool pool(3, 1, 3);
    std::atomic<int> runningA{0};
    std::atomic<int> mostA{0};
    std::atomic<int> doneA{0};
    std::atomic<bool> release{false};
    std::atomic<bool> ranB{false};
    for (int k = 0; k < 4; ++k) {
        pool.run(QStringLiteral("a"), [&] {
            const int now = ++runningA;
            int most = mostA.load();
            while (now > most && !mostA.compare_exchange_weak(most, now)) {
            }
            while (!release)
                QThread::msleep(5);
            --runningA;
            ++doneA;
        });
    }
    pool.run(QStringLiteral("b"), [&] { ranB = true; });
    EXPECT_TRUE(TestSupport::waitFor([&] { return ranB.load(); }));
    release = true;
    EXPECT_TRUE(TestSupport::waitFor([&] { return doneA.load() == 4; }));
    EXPECT_EQ(mostA.load(), 1);
}

// A client alone takes the idle threads but the spare ones; a client
// arriving then starts its share at once, and a freed thread goes to a
// client waiting for its share, not to the one that queued first.
TEST(WorkPoolTest, AClientAloneBurstsButLeavesTheSpareAndFreedThreadsGoToTheLeastServed)
{
    WorkPool pool(6, 2, 2);
    struct Client
    {
        QSemaphore release;
        std::atomic<int> running{0};
        std::atomic<int> done{0};
        WorkPool::Task task()
        {
            return [this] {
                ++running;
                release.acquire();
                --running;
                ++done;
            };
        }
    } a, b, c;
    for (int k = 0; k < 10; ++k)
        pool.run(QStringLiteral("a"), a.task());
    ASSERT_TRUE(TestSupport::waitFor([&] { return a.running.load() == 4; }));
    for (int k = 0; k < 3; ++k)
        pool.run(QStringLiteral("b"), b.task());
    ASSERT_TRUE(TestSupport::waitFor([&] { return b.running.load() == 2; }));
    pool.run(QStringLiteral("c"), c.task());
    EXPECT_EQ(a.running.load(), 4);
    EXPECT_EQ(c.running.load(), 0);

    // a's freed thread goes to c, which has none, before a's or b's
    // older tasks.
    a.release.release(1);
    ASSERT_TRUE(TestSupport::waitFor([&] { return c.running.load() == 1; }));
    EXPECT_EQ(a.running.load(), 3);
    EXPECT_EQ(b.running.load(), 2);

    for (Client* client : {&a, &b, &c})
        client->release.release(100);
    EXPECT_TRUE(TestSupport::waitFor([&] { return a.done.load() == 10 && b.done.load() == 3 && c.done.load() == 1; }));
}

// The order in which one thread, held by client h while the others queue,
// serves them once it frees: lower ranks first, then clients that came with
// nothing running or waiting (in their order), then the rest by their
// queueing order. Each letter is one task of that client.
TEST(WorkPoolTest, AFreedThreadGoesToLowerRanksThenNewcomersThenTheLongestWaiting)
{
    struct Case
    {
        const char* name;
        QString queued;
        QString served;
        QHash<QString, int> ranks;
    };
    const Case cases[] = {
        {"a newcomer waits behind no queued heavy task", QStringLiteral("hhaan"), QStringLiteral("anhha"), {}},
        {"newcomers go in their order of arrival", QStringLiteral("bcd"), QStringLiteral("bcd"), {}},
        {"a client's further tasks wait behind the others' first", QStringLiteral("bbcc"), QStringLiteral("bcbc"), {}},
        {"lower ranks first, newcomers or not", QStringLiteral("ffsk"), QStringLiteral("ksff"),
         {{QStringLiteral("f"), 3}, {QStringLiteral("s"), 1}}},
        {"a newcomer of a higher rank waits", QStringLiteral("hhn"), QStringLiteral("hhn"), {{QStringLiteral("n"), 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkPool pool(1, 1, 1, [&c](const QString& client) { return c.ranks.value(client); });
        QSemaphore gate;
        std::atomic<bool> holding{false};
        pool.run(QStringLiteral("h"), [&] {
            holding = true;
            gate.acquire();
        });
        ASSERT_TRUE(TestSupport::waitFor([&] { return holding.load(); }));
        QMutex mutex;
        QString served;
        std::atomic<int> done{0};
        for (const QChar client : c.queued) {
            pool.run(QString(client), [&, client] {
                QMutexLocker locker(&mutex);
                served += client;
                ++done;
            });
        }
        gate.release();
        ASSERT_TRUE(TestSupport::waitFor([&] { return done.load() == c.queued.size(); }));
        EXPECT_EQ(served, c.served);
    }
}

// A thread kept per rank: with two threads, a second stranger (rank 1) waits
// while a stranger runs, and a configured client (rank 0) starts at once on
// the kept thread. Rank 3 starts only on an idle pool.
TEST(WorkPoolTest, AReservedThreadWaitsForRankZero)
{
    WorkPool pool(
        2, 1, 2, [](const QString& client) { return client == QLatin1String("known") ? 0 : 1; }, 1);
    QSemaphore release;
    std::atomic<int> started{0};
    std::atomic<bool> secondStranger{false};
    std::atomic<bool> known{false};
    pool.run(QStringLiteral("s1"), [&] {
        ++started;
        release.acquire();
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return started.load() == 1; }));
    pool.run(QStringLiteral("s2"), [&] { secondStranger = true; });
    pool.run(QStringLiteral("known"), [&] { known = true; });
    EXPECT_TRUE(TestSupport::waitFor([&] { return known.load(); }));
    EXPECT_FALSE(secondStranger.load());
    release.release();
    EXPECT_TRUE(TestSupport::waitFor([&] { return secondStranger.load(); }));
}

TEST(WorkPoolTest, EachRankLeavesThreadsToTheRanksBelow)
{
    // Four threads, one kept per rank: rank 1 runs at most three, rank 3
    // (at most all but one kept) only one.
    struct Case
    {
        int rank;
        int most;
    };
    for (const Case c : {Case{0, 4}, Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{7, 1}}) {
        SCOPED_TRACE(c.rank);
        WorkPool pool(
            4, 1, 4, [&c](const QString&) { return c.rank; }, 1);
        QSemaphore release;
        std::atomic<int> running{0};
        std::atomic<int> done{0};
        for (int k = 0; k < 6; ++k) {
            pool.run(QString::number(k), [&] {
                ++running;
                release.acquire();
                ++done;
            });
        }
        ASSERT_TRUE(TestSupport::waitFor([&] { return running.load() == c.most; }));
        QThread::msleep(50);
        EXPECT_EQ(running.load(), c.most);
        release.release(6);
        EXPECT_TRUE(TestSupport::waitFor([&] { return done.load() == 6; }));
    }
}
