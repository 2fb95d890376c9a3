/*
 * Drives the SMTP Client against child-process servers: a full SMTP server that stores each
 * received mail as JSON, and a scripted fake that plays one reply sequence and logs what the
 * client sent. Suite setup builds a test certificate authority, trusts it for the whole process,
 * and routes Qt log output into a mutex-guarded list. Each test drains that list with takeLines
 * just before sending, then inspects the debug and warning lines the client produced. The cases
 * cover each connection type and auth method, rejected credentials, an untrusted certificate,
 * servers with and without AUTH, error replies, timeouts and idle operations.
 */
#include "SmtpPeers.h"

#include "email/Client.h"
#include "support/TestSupport.h"
#include "email/MessageTextData.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace Email;

namespace {

// The message handler runs on whichever thread logs, so this mutex guards both the appends and
// takeLines.
QMutex g_linesMutex;
QStringList g_lines;

// Stores each message as "TYPE|text", mapping debug to DEBUG, warning to WARN and any other type
// to OTHER. The tests match on these prefixes.
void captureQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << QStringLiteral("%1|%2").arg(type == QtDebugMsg ? "DEBUG" : type == QtWarningMsg ? "WARN" : "OTHER", text);
}

// Returns everything captured so far and empties the list. Calling it just before an action
// isolates that action's lines.
QStringList takeLines()
{
    QMutexLocker lock(&g_linesMutex);
    QStringList out = g_lines;
    g_lines.clear();
    return out;
}

// Builds the message used by most cases: two to recipients, one cc, a non-ASCII subject, and a
// body containing lines that start with a dot.
Message sampleMessage()
{
    Message m;
    m.setSender("mailer@example.org", "PACS_Quarvine");
    m.addTo("first@example.org", "");
    m.addTo("second@example.org", "Second");
    m.addCc("copy@example.org", "");
    m.setSubject("Dots, commas and ünïcode");
    // A lone dot would end the data early unless it is doubled on the wire.
    m.addPart(QSharedPointer<MessageTextData>::create("line one\r\n.\r\n.hidden\r\nend", false));
    return m;
}

// Produces the same serialization the client sends, so it can be compared with what the server
// stored.
QByteArray wireForm(const Message& m)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    m.writeToDevice(b);
    return bytes;
}

class SmtpClientTest : public ::testing::Test
{
protected:
    // Runs once per suite; the temporary directory holding the certificates lives until
    // TearDownTestSuite resets it.
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        ASSERT_TRUE(makeTestCertificates(s_dir->path() + "/ca"));
        trustTestCa(s_dir->path() + "/ca/ca.pem");
        qInstallMessageHandler(captureQtMessages);
    }
    static void TearDownTestSuite()
    {
        // Puts Qt's default handler back before the directory is removed.
        qInstallMessageHandler(nullptr);
        s_dir.reset();
    }

    // A fresh aiosmtpd server writing into its own folder.
    bool startServer(SmtpPeer& peer, const QString& mode, const QString& out, const QString& cert = "server")
    {
        // Every server gets the same user and password. cert selects which key pair under the CA
        // folder the server presents, so "rogue" serves one the client is expected to refuse.
        QDir().mkpath(out);
        const QString ca = s_dir->path() + "/ca/";
        return peer.start("smtp_server.py", {"--mode", mode, "--out", out, "--cert", ca + cert + ".pem", "--key",
                                             ca + cert + ".key", "--user", "mailer", "--password", "s3cret"});
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
};

std::unique_ptr<QTemporaryDir> SmtpClientTest::s_dir;

} // namespace

// Each case gets a fresh server and delivers the sample message. The test then checks the
// envelope: the sender, the recipients with cc first as in getRecipients, and the login. The
// stored data must equal the client's serialization plus a trailing CRLF. The first three captured
// lines must be the connect, login and send debug lines, and no captured line may contain the
// password.
TEST_F(SmtpClientTest, DeliversOverEachConnectionTypeAndAuthMethod)
{
    struct Case {
        const char* mode;
        Client::ConnectionType type;
        Client::AuthMethod auth;
    } cases[] = {
        {"plain", Client::TcpConnection, Client::AuthLogin},
        {"plain", Client::TcpConnection, Client::AuthPlain},
        {"ssl", Client::SslConnection, Client::AuthLogin},
        {"starttls", Client::TlsConnection, Client::AuthPlain},
        {"starttls", Client::TlsConnection, Client::AuthLogin},
        // Type 3 is plain TCP over the TLS-capable socket.
        {"plain", Client::ConnectionType(3), Client::AuthLogin},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " type " + std::to_string(c.type) + " auth " + std::to_string(c.auth));
        SmtpPeer peer;
        // The folders become out1, out2 and so on, so the JSON files of one case never mix with
        // another's.
        const QString out = QStringLiteral("%1/out%2").arg(s_dir->path()).arg(++n);
        ASSERT_TRUE(startServer(peer, c.mode, out));
        const Message message = sampleMessage();
        // Discards lines logged while the server was starting, so the first captured line is the
        // client's connect line.
        takeLines();
        {
            Client client("mailer", "s3cret", "127.0.0.1", peer.port(), c.type, c.auth);
            ASSERT_TRUE(client.sendMail(message, 15000)) << client.lastErrorString().toStdString();
            EXPECT_EQ(Client::Authenticated, client.state());
            EXPECT_EQ(Client::NoError, client.lastError());
        }
        ReceivedMail mail;
        ASSERT_TRUE(waitForMail(out, 1, mail));
        EXPECT_EQ(QString("mailer@example.org"), mail.mailFrom);
        EXPECT_EQ((QStringList{"copy@example.org", "first@example.org", "second@example.org"}), mail.rcptTos);
        EXPECT_EQ(QString("mailer"), mail.login);
        // The server undoes the dot-stuffing: what it stores is exactly what was written.
        EXPECT_EQ(wireForm(message) + "\r\n", mail.data);

        const QStringList lines = takeLines();
        // Each debug line ends in " Done (<n> mc)". The connect line also names the host, the port
        // and the connection type as a string.
        const QRegularExpression done(" Done \\(\\d+ mc\\)$");
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral(
            "DEBUG|SMTP Client is connecting to the server (host: '127.0.0.1', port: %1, type of connection: %2):")
                                               .arg(peer.port())
                                               .arg(Client::connectionTypeToString(c.type))))
            << lines.join("\n").toStdString();
        EXPECT_TRUE(done.match(lines.at(0)).hasMatch());
        EXPECT_TRUE(lines.at(1).startsWith("DEBUG|SMTP Client is log in to the server: Done ("));
        EXPECT_TRUE(lines.at(2).startsWith("DEBUG|SMTP Client is sending an email: Done ("));
        for (const QString& l : lines)
            EXPECT_FALSE(l.contains("s3cret")) << l.toStdString();
    }
}

// With a wrong password over plain TCP, the server refuses and the error is ServerError. The state
// stays Connected because the socket did open. Against the server presenting the rogue
// certificate, the failure is a SocketError and no mail file is written.
TEST_F(SmtpClientTest, RejectedPasswordAndUntrustedCertificateFail)
{
    SmtpPeer plain;
    ASSERT_TRUE(startServer(plain, "plain", s_dir->path() + "/wrongpass"));
    {
        Client client("mailer", "wrong", "127.0.0.1", plain.port(), Client::TcpConnection, Client::AuthLogin);
        EXPECT_FALSE(client.sendMail(sampleMessage(), 10000));
        EXPECT_EQ(Client::ServerError, client.lastError());
        EXPECT_EQ(Client::Connected, client.state());
    }

    SmtpPeer rogue;
    ASSERT_TRUE(startServer(rogue, "ssl", s_dir->path() + "/rogue", "rogue"));
    takeLines();
    {
        Client client("mailer", "s3cret", "127.0.0.1", rogue.port(), Client::SslConnection, Client::AuthLogin);
        EXPECT_FALSE(client.sendMail(sampleMessage(), 5000));
        EXPECT_EQ(Client::SocketError, client.lastError());
    }
    EXPECT_FALSE(QFile::exists(s_dir->path() + "/rogue/1.json"));
}

TEST_F(SmtpClientTest, WithoutCredentialsNoAuthIsSent)
{
    // A hospital's internal relay takes mail without AUTH (and refuses the
    // command): a client with no credentials delivers through it.
    SmtpPeer relay;
    const QString out = s_dir->path() + "/noauth";
    QDir().mkpath(out);
    ASSERT_TRUE(relay.start("smtp_server.py", {"--mode", "plain", "--out", out, "--no-auth"}));
    {
        // Empty user and password make the client skip AUTH, so the relay records an empty login.
        Client client("", "", "127.0.0.1", relay.port(), Client::TcpConnection, Client::AuthLogin);
        ASSERT_TRUE(client.sendMail(sampleMessage(), 15000)) << client.lastErrorString().toStdString();
    }
    ReceivedMail mail;
    ASSERT_TRUE(waitForMail(out, 1, mail));
    EXPECT_TRUE(mail.login.isEmpty()) << mail.login.toStdString();
    EXPECT_EQ((QStringList{"copy@example.org", "first@example.org", "second@example.org"}), mail.rcptTos);

    // A server that wants authentication refuses the mail of such a client:
    // the failure is reported, not taken for a delivery.
    SmtpPeer guarded;
    ASSERT_TRUE(startServer(guarded, "plain", s_dir->path() + "/guarded"));
    {
        Client client("", "", "127.0.0.1", guarded.port(), Client::TcpConnection, Client::AuthLogin);
        EXPECT_FALSE(client.sendMail(sampleMessage(), 10000));
        EXPECT_EQ(Client::ServerError, client.lastError());
    }
    EXPECT_FALSE(QFile::exists(s_dir->path() + "/guarded/1.json"));
}

// Each scenario starts the fake server and sends to two recipients or to none, with a 1.5 s
// timeout. The test checks the resulting SmtpError, what sendMail returned, and the start of the
// first WARN line. A 421 reply maps to ClientError (code 50), while 502, 550 and 554 map to
// ServerError (code 40). The fake's log of client commands is then checked scenario by scenario.
TEST_F(SmtpClientTest, ErrorRepliesGiveTheirErrors)
{
    struct Case {
        const char* scenario;
        bool withRecipients;
        bool sent;
        Client::SmtpError error;
        const char* warning; // the start of the WARN line, empty for none
    } cases[] = {
        {"greeting554", true, false, Client::ServerError,
         "WARN|\"SMTP Client error 40: SMTP Server Error (server code: 554 No SMTP service here)\""},
        {"ehlo502", true, false, Client::ServerError, "WARN|\"SMTP Client error 40: SMTP Server Error (server code: 502"},
        {"busy421", true, false, Client::ClientError, "WARN|\"SMTP Client error 50: SMTP Client Error (server code: 421"},
        {"rcpt550", true, false, Client::ServerError, "WARN|\"SMTP Client error 40: SMTP Server Error (server code: 550"},
        {"silence", true, false, Client::ResponseTimeoutError,
         "WARN|\"SMTP Client error 11: Response Timeout (no explanation)\""},
        {"nordata", false, false, Client::ServerError, "WARN|\"SMTP Client error 40: SMTP Server Error (server code: 554"},
        // A multi-line reply split over two reads is still one reply.
        {"split", true, true, Client::NoError, ""},
        // A line without a reply code is skipped.
        {"stray", true, true, Client::NoError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const QString log = QStringLiteral("%1/%2.log").arg(s_dir->path(), c.scenario);
        SmtpPeer peer;
        ASSERT_TRUE(peer.start("fake_smtp.py", {"--scenario", c.scenario, "--log", log}));
        Message message;
        message.setSender("mailer@example.org", "");
        if (c.withRecipients) {
            message.addTo("a@example.org", "");
            message.addTo("b@example.org", "");
        }
        takeLines();
        bool sent;
        {
            Client client("u", "p", "127.0.0.1", peer.port(), Client::TcpConnection, Client::AuthPlain);
            sent = client.sendMail(message, 1500);
            EXPECT_EQ(c.error, client.lastError()) << Client::errorToString(client.lastError()).toStdString();
        }
        EXPECT_EQ(c.sent, sent);
        const QStringList lines = takeLines();
        // An empty warning string means the case checks no WARN line.
        if (*c.warning) {
            const QStringList warnings = lines.filter(QRegularExpression("^WARN"));
            ASSERT_FALSE(warnings.isEmpty()) << lines.join("\n").toStdString();
            EXPECT_TRUE(warnings.first().startsWith(c.warning)) << warnings.first().toStdString();
        }
        // Waits for the fake to exit before its log is read, so it is no longer writing.
        peer.stop();
        const QString received = TestSupport::readFile(log);
        // After the second RCPT is refused, the client sends no DATA.
        if (QString(c.scenario) == "rcpt550") {
            EXPECT_TRUE(received.contains("RCPT TO:<b@example.org>"));
            EXPECT_FALSE(received.contains("DATA"));
        }
        // With no recipients, the client goes from MAIL FROM straight to DATA, which the fake
        // refuses with 554.
        if (QString(c.scenario) == "nordata")
            EXPECT_TRUE(QRegularExpression("MAIL FROM:<mailer@example.org>\r\nDATA\r\n").match(received).hasMatch());
        // A greeting of 554 ends the single connect debug line with "Error" instead of "Done".
        if (QString(c.scenario) == "greeting554") {
            const QStringList debug = lines.filter("SMTP Client is connecting");
            ASSERT_EQ(1, debug.size());
            EXPECT_TRUE(debug.first().endsWith(" Error"));
        }
        // AUTH PLAIN carries base64 of an empty authorization id, NUL, the user "u", NUL and the
        // password "p". That is why the raw form is four bytes.
        if (c.sent)
            EXPECT_TRUE(received.contains(QString("AUTH PLAIN ") + QByteArray("\0u\0p", 4).toBase64()));
    }
}

// A probe listens to obtain a free port and then closes, so nothing answers on it. A TCP connect
// there fails with SocketError and leaves the state Disconnected. reset and quit on a TLS client
// that never connected succeed and log nothing. The string conversions map "tls" and "Ssl" to
// their types, "smtp" to TCP, and type 3 to an empty name.
TEST_F(SmtpClientTest, RefusedConnectionAndIdleOperations)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();

    Client tcp("127.0.0.1", port, Client::TcpConnection);
    EXPECT_FALSE(tcp.connectToHost(3000));
    EXPECT_EQ(Client::SocketError, tcp.lastError());
    EXPECT_EQ(Client::Disconnected, tcp.state());

    Client idle("127.0.0.1", port, Client::TlsConnection);
    takeLines();
    EXPECT_TRUE(idle.reset(1000));
    idle.quit();
    EXPECT_TRUE(takeLines().isEmpty());

    EXPECT_EQ(Client::TlsConnection, Client::stringToConnectionType("tls"));
    EXPECT_EQ(Client::SslConnection, Client::stringToConnectionType("Ssl"));
    EXPECT_EQ(Client::TcpConnection, Client::stringToConnectionType("smtp"));
    EXPECT_EQ(QString(), Client::connectionTypeToString(Client::ConnectionType(3)));
    // Ok stands for the expected code 250. The sentence quotes the received code unchanged, even
    // -1.
    EXPECT_EQ(QString("The server responded with code -1, but code 250 was expected"),
              explanationRespMessage(-1, Ok));
}
