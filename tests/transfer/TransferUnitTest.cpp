/*
 * Exercises the transfer layer with GoogleTest: per-kind session registries and their shared id
 * counter, FileReceiver's handling of whole and ranged uploads into a temporary folder,
 * RawUploadThread's header check, and HttpResponseReader against misbehaving servers. Upload
 * requests are built from Chunk rows by request(), and each result is checked against the row's
 * expected outcome and the file size it leaves. Server answers come from Peer, which accepts one
 * loopback connection on its own thread and runs a scripted speaker until the test lets it go. The
 * registries are process-wide singletons, so each test removes the sessions it creates.
 */
#include "http-server/Request.h"
#include "transfer/ContextManager.h"
#include "transfer/FileReceiver.h"
#include "transfer/HttpResponseReader.h"
#include "transfer/RawUploadThread.h"

#include <QJsonValue>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// A session kind that expires 50 ms after its last access.
struct ShortLived : Context
{
    static constexpr bool expires = false;
    // The stale-session test sleeps 120 ms, more than twice this lifetime of 50, before calling
    // lifetimeCheck.
    qint64 lifetime() const override { return 50; }
};

struct OtherKind : Context
{
    static constexpr bool expires = false;
};

// One upload request and what FileReceiver must make of it; rows left short in an initializer get
// zero for the trailing fields.
struct Chunk
{
    // A null id leaves out the File-Id header; the returned file's name is compared with it only
    // when a file comes back.
    const char* fileId;
    const char* contentLength; // nullptr: header absent
    const char* contentRange;  // nullptr: header absent
    QByteArray body;
    // A FileReceiver result code, compared with what receive returns.
    int expected;
    qint64 sizeAfter; // size of the named file afterwards; -1: not looked at
};

// Adds only the headers whose fields are set, so rows can test absent headers as well as malformed
// ones.
Http::Request request(const Chunk& chunk)
{
    Http::Request r;
    if (chunk.fileId)
        r.headers.addHeader(QStringLiteral("File-Id"), QString::fromLatin1(chunk.fileId));
    if (chunk.contentLength)
        r.headers.addHeader(QStringLiteral("Content-Length"), QString::fromLatin1(chunk.contentLength));
    // The upper-case header name matters: range rows expecting Partial or Complete can pass only
    // if the receiver finds the range whatever its case.
    if (chunk.contentRange)
        r.headers.addHeader(QStringLiteral("CONTENT-RANGE"), QString::fromLatin1(chunk.contentRange));
    r.body = chunk.body;
    return r;
}

QByteArray bytes(int count, char c) { return QByteArray(count, c); }

} // namespace

// A first and b third from one kind, a second from another: ids 1 apart across kinds show a single
// counter, and each registry finds only its own ids.
TEST(ContextManagerTest, IdsComeFromOneCounterAndKindsDoNotSeeEachOther)
{
    const auto first = ContextManager<ShortLived>::getInstance()->createContext();
    const auto other = ContextManager<OtherKind>::getInstance()->createContext();
    const auto third = ContextManager<ShortLived>::getInstance()->createContext();
    EXPECT_EQ(other->getId(), first->getId() + 1);
    EXPECT_EQ(third->getId(), first->getId() + 2);
    EXPECT_TRUE(ContextManager<ShortLived>::getInstance()->findContext(first->getId()));
    EXPECT_FALSE(ContextManager<ShortLived>::getInstance()->findContext(other->getId()));
    EXPECT_FALSE(ContextManager<OtherKind>::getInstance()->findContext(first->getId()));
    // The registries outlive this test, so its sessions are removed to leave later tests a clean
    // state.
    ContextManager<ShortLived>::getInstance()->removeContext(first->getId());
    ContextManager<ShortLived>::getInstance()->removeContext(third->getId());
    ContextManager<OtherKind>::getInstance()->removeContext(other->getId());
}

// Removing twice must be harmless, and removal only drops the registry's reference: the weak
// pointer stays live while held keeps the session and goes null only on reset.
TEST(ContextManagerTest, RemovedSessionLivesOnWithItsHolderButIsNotFound)
{
    const auto registry = ContextManager<OtherKind>::getInstance();
    QSharedPointer<OtherKind> held = registry->createContext();
    const QWeakPointer<OtherKind> watch = held;
    registry->removeContext(held->getId());
    registry->removeContext(held->getId());
    EXPECT_FALSE(registry->findContext(held->getId()));
    EXPECT_FALSE(watch.isNull());
    held.reset();
    EXPECT_TRUE(watch.isNull());
}

// stale is 120 ms old and fresh brand new when lifetimeCheck runs, so only stale passes the 50 ms
// lifetime.
TEST(ContextManagerTest, LifetimeCheckRemovesOnlyExpiredSessions)
{
    const auto registry = ContextManager<ShortLived>::getInstance();
    const qint64 stale = registry->createContext()->getId();
    QThread::msleep(120);
    const qint64 fresh = registry->createContext()->getId();
    registry->lifetimeCheck();
    EXPECT_FALSE(registry->findContext(stale));
    EXPECT_TRUE(registry->findContext(fresh));
    registry->removeContext(fresh);
}

// Each row runs on the folder as the rows before it left it.
TEST(FileReceiverTest, WholeFilesAndChunksInSequence)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileReceiver receiver(dir.path());
    // The rows depend on each other: "c" becomes Partial at 2 bytes, rejects repeats and overlong
    // chunks without changing the file, then completes at 4. In "bytes 0-99/50" the range ends
    // past the total; in "bytes 0-99/150" with length 200 the body is longer than the 100-byte
    // range.
    const QList<Chunk> rows{
        // Whole files: a range without a name is ignored.
        {"whole", "3", nullptr, "abc", FileReceiver::Complete, 3},
        {"whole", "2", nullptr, "xy", FileReceiver::Complete, 2},
        {"empty", "0", nullptr, "", FileReceiver::Complete, 0},
        // Length checks come before anything else.
        {"c", nullptr, "bytes 0-1/4", "ab", FileReceiver::BadLength, -1},
        {"c", "two", "bytes 0-1/4", "ab", FileReceiver::BadLength, -1},
        // Range syntax and consistency.
        {"c", "2", "bytes */4", "ab", FileReceiver::BadRange, -1},
        {"c", "2", "items 0-1/4", "ab", FileReceiver::BadRange, -1},
        {"c", "2", "bytes 5-4/10", "ab", FileReceiver::RangeMismatch, -1},
        {"c", "100", "bytes 0-99/50", bytes(100, 'x'), FileReceiver::RangeMismatch, -1},
        {"c", "200", "bytes 0-99/150", bytes(200, 'x'), FileReceiver::RangeMismatch, -1},
        // A first chunk must start at 0.
        {"c", "2", "bytes 2-3/4", "cd", FileReceiver::RangeMismatch, -1},
        {"c", "2", "bytes 0-1/4", "ab", FileReceiver::Partial, 2},
        // Repeated chunk: refused, file unchanged.
        {"c", "2", "bytes 0-1/4", "ab", FileReceiver::RangeMismatch, 2},
        // A chunk carrying more than its range, or past the announced size.
        {"c", "3", "bytes 2-3/4", "cde", FileReceiver::RangeMismatch, 2},
        {"c", "3", "bytes 2-4/4", "cde", FileReceiver::RangeMismatch, 2},
        {"c", "2", "bytes 2-3/4", "cd", FileReceiver::Complete, 4},
        // A completed file takes no more chunks of its size.
        {"c", "1", "bytes 4-4/4", "e", FileReceiver::RangeMismatch, 4},
        // Names that would leave the folder or are not one plain component.
        {"../escape", "1", nullptr, "e", FileReceiver::BadRange, -1},
        {"a/b", "1", "bytes 0-0/1", "e", FileReceiver::BadRange, -1},
        {"..", "1", nullptr, "e", FileReceiver::BadRange, -1},
    };
    for (const Chunk& row : rows) {
        // Labels each row's failures with its name and range so a failing row can be told apart.
        SCOPED_TRACE(std::string(row.fileId ? row.fileId : "") + " " + (row.contentRange ? row.contentRange : ""));
        std::unique_ptr<QFile> file;
        EXPECT_EQ(receiver.receive(request(row), file), row.expected);
        // A file is handed back only when an upload is complete, never for Partial or an error.
        EXPECT_EQ(file != nullptr, row.expected == FileReceiver::Complete);
        if (file)
            EXPECT_EQ(file->fileName(), dir.path() + QLatin1Char('/') + QString::fromLatin1(row.fileId));
        if (row.sizeAfter >= 0)
            EXPECT_EQ(QFileInfo(dir.filePath(QString::fromLatin1(row.fileId))).size(), row.sizeAfter);
    }
    // The two accepted chunks "ab" and "cd" must have landed at their offsets.
    QFile whole(dir.filePath(QStringLiteral("c")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(whole.readAll(), QByteArray("abcd"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/../escape")));
}

TEST(FileReceiverTest, UnnamedBodyGetsAFreshUuidName)
{
    QTemporaryDir dir;
    const FileReceiver receiver(dir.path());
    std::unique_ptr<QFile> first;
    std::unique_ptr<QFile> second;
    // One body carries a range covering its single byte, the other none; both are whole, so both
    // complete.
    EXPECT_EQ(receiver.receive(request({nullptr, "1", "bytes 0-0/1", "a"}), first), FileReceiver::Complete);
    EXPECT_EQ(receiver.receive(request({nullptr, "1", nullptr, "b"}), second), FileReceiver::Complete);
    ASSERT_TRUE(first && second);
    // 36 characters is the length of a UUID's text form with hyphens.
    EXPECT_EQ(QFileInfo(first->fileName()).fileName().size(), 36);
    EXPECT_NE(first->fileName(), second->fileName());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// Offsets past 4 GiB: the partial file is sparse, so the test stays fast.
TEST(FileReceiverTest, OffsetsAndSizesAre64Bit)
{
    QTemporaryDir dir;
    const FileReceiver receiver(dir.path());
    // 3LL << 30 is 3,221,225,472, beyond a signed 32-bit int's maximum of 2,147,483,647, so any
    // 32-bit offset or size would overflow.
    const qint64 threeGiB = 3LL << 30;
    {
        QFile partial(dir.filePath(QStringLiteral("big")));
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        // Stands in for earlier chunks having arrived: the last 4 bytes of the range then complete
        // the file.
        ASSERT_TRUE(partial.resize(threeGiB - 4));
    }
    const QString range = QStringLiteral("bytes %1-%2/%3").arg(threeGiB - 4).arg(threeGiB - 1).arg(threeGiB);
    const QByteArray rangeText = range.toLatin1();
    std::unique_ptr<QFile> file;
    EXPECT_EQ(receiver.receive(request({"big", "4", rangeText.constData(), "tail"}), file), FileReceiver::Complete);
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("big"))).size(), threeGiB);
    const QByteArray wrong = QStringLiteral("bytes 0-3/%1").arg(threeGiB).toLatin1();
    // A new name whose first chunk starts at 0 of the large total is accepted as Partial.
    EXPECT_EQ(receiver.receive(request({"big2", "4", wrong.constData(), "head"}), file), FileReceiver::Partial);
}

// Destination headers come from the request body and are written as header
// lines of our own requests: nothing in them may end a line or the block.
TEST(RawUploadThreadTest, DestinationHeadersThatCouldSplitTheRequestAreRefused)
{
    struct Case
    {
        const char* name;
        QJsonValue value;
        bool valid;
    };
    // Names must be non-empty ASCII tokens without spaces or colons; values may hold colons and
    // semicolons but no CR, LF or NUL.
    const Case cases[] = {
        {"X-Site", QStringLiteral("north"), true},
        {"x_custom.1~", QStringLiteral("a: b; c=d"), true},
        {"X-Count", 5, true}, // written with an empty value
        {"X-Empty", QString(), true},
        {"", QStringLiteral("a"), false},
        {"Bad Name", QStringLiteral("a"), false},
        {"Bad:Name", QStringLiteral("a"), false},
        {"X-Site\r\nInjected", QStringLiteral("a"), false},
        {"X-Site", QStringLiteral("a\r\nInjected: 1"), false},
        {"X-Site", QStringLiteral("a\nb"), false},
        {"X-Site", QStringLiteral("a\rb"), false},
        {"X-Site", QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), false},
        {"X-Caf\u00e9", QStringLiteral("a"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawUploadThread::isValidHeader(QString::fromUtf8(c.name), c.value), c.valid) << c.name;
}

namespace {

// A peer on a plain socket, in its own thread, that answers whatever
// `speak` writes until the reader is done.
class Peer
{
public:
    using Speaker = std::function<void(int socket, const std::atomic<bool>& done)>;

    // Port 0 from the zeroed address lets the system pick a free port, read back by getsockname.
    explicit Peer(Speaker speak)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Passed in and out: getsockname writes the address length back into it.
        socklen_t length = sizeof(address);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Accepts a single connection, hands it to the speaker and closes it when the speaker
        // returns.
        m_thread = std::thread([this, speak]() {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection >= 0) {
                speak(connection, m_done);
                ::close(connection);
            }
        });
    }
    ~Peer()
    {
        // Set before joining so a speaker looping on done returns and the thread can end.
        m_done = true;
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    // Written by the test thread and polled by the speaker on the peer thread.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising SIGPIPE,
// which would end the whole test process.
void send(int socket, const QByteArray& bytes) { ::send(socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }

} // namespace

// A peer that keeps the idle wait alive with a byte now and then, or never
// ends a header line, or announces a huge body, ends the read: the reader
// neither waits for ever nor grows without bound.
TEST(HttpResponseReaderTest, TricklingEndlessAndHugeAnswersEndTheRead)
{
    const struct
    {
        const char* what;
        Peer::Speaker speak;
    } cases[] = {
        {"a byte every 50 ms",
         [](int socket, const std::atomic<bool>& done) {
             send(socket, "HTTP/1.1 200 OK\r\n");
             while (!done) {
                 send(socket, "X");
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
         }},
        {"an endless header line",
         [](int socket, const std::atomic<bool>& done) {
             send(socket, "HTTP/1.1 200 OK\r\nX-Long: ");
             // 64 KiB blocks with no CR or LF, so the header line never ends.
             const QByteArray block(64 * 1024, 'a');
             while (!done)
                 send(socket, block);
         }},
        {"endless header lines",
         [](int socket, const std::atomic<bool>& done) {
             send(socket, "HTTP/1.1 200 OK\r\n");
             while (!done)
                 send(socket, "X-Short: a\r\n");
         }},
        {"a body of a terabyte",
         [](int socket, const std::atomic<bool>& done) {
             // The announced terabyte is never sent; the read must stop without holding more than
             // maxBodyBytes.
             send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n");
             while (!done)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
    };
    for (const auto& c : cases) {
        // Declared before socket, so the socket closes first and the Peer destructor then stops
        // and joins the speaker at the end of each case.
        Peer peer(c.speak);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        ASSERT_TRUE(socket.waitForConnected(5000)) << c.what;
        // The idle wait alone would never end against the trickle.
        HttpResponseReader reader(&socket, 1000, 500);
        QByteArray body;
        // readBody runs only when the headers were read.
        const bool read = reader.readHeaders() && reader.readBody(body);
        EXPECT_FALSE(read) << c.what;
        EXPECT_TRUE(reader.hasError()) << c.what;
        EXPECT_LE(body.size(), HttpResponseReader::maxBodyBytes) << c.what;
    }
}

// The peer keeps the connection open, so the body's end must come from Content-Length, here
// written in lower case with no space after the colon.
TEST(HttpResponseReaderTest, AnOrdinaryAnswerIsRead)
{
    Peer peer([](int socket, const std::atomic<bool>& done) {
        send(socket, "HTTP/1.1 201 Created\r\ncontent-length:5\r\n\r\nhello");
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, peer.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    HttpResponseReader reader(&socket, 1000, 5000);
    QByteArray body;
    ASSERT_TRUE(reader.readHeaders());
    ASSERT_TRUE(reader.readBody(body));
    EXPECT_EQ(reader.getStatus(), 201);
    EXPECT_EQ(body, QByteArray("hello"));
}
