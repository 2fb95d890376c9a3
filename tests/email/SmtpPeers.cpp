/*
 * Runs the Python SMTP test servers as child processes and reads their results. SmtpPeer starts a
 * script, learns its port from the first line of standard output, sends control lines over
 * standard input, and shuts the process down. Free functions read the JSON file a server writes
 * per mail, build the test certificate authority through a shell script, and add it to the default
 * TLS configuration.
 */
#include "SmtpPeers.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>

#ifndef QV_TEST_SOURCE_DIR
#error QV_TEST_SOURCE_DIR must name tests/email
#endif

// QV_TEST_SOURCE_DIR must be a string literal, since it is joined with "/" at compile time.
QString testScript(const QString& name)
{
    return QStringLiteral(QV_TEST_SOURCE_DIR "/") + name;
}

SmtpPeer::~SmtpPeer()
{
    stop();
}

// Standard error is forwarded so that script errors show in the test output, while standard output
// stays readable here. The first line must be "PORT <n>": "PORT 40123" gives 40123. A missing
// line, or a port that does not parse to a positive number, counts as failure.
bool SmtpPeer::start(const QString& script, const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{testScript(script)} + arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    const QByteArray out = readLine();
    if (!out.startsWith("PORT "))
        return false;
    m_port = out.mid(5).trimmed().toInt();
    return m_port > 0;
}

QByteArray SmtpPeer::readLine()
{
    // Up to 200 waits of 100 ms each, about 20 s in all, for one complete line.
    for (int i = 0; i < 200 && !m_process.canReadLine(); ++i)
        m_process.waitForReadyRead(100);
    return m_process.canReadLine() ? m_process.readLine() : QByteArray();
}

bool SmtpPeer::command(const QByteArray& line, const QByteArray& answer)
{
    m_process.write(line + '\n');
    // Succeeds only if the write finishes and the next output line, trimmed, equals answer.
    return m_process.waitForBytesWritten(10000) && readLine().trimmed() == answer;
}

void SmtpPeer::stop()
{
    // Closing standard input first lets the script end on its own. terminate and then kill follow,
    // each given 3 s.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool waitForMail(const QString& dir, int n, ReceivedMail& mail)
{
    // Polls up to 10 s for "<dir>/<n>.json". The data field is base64 in the JSON and is decoded
    // back into the raw bytes received. Absent fields read as empty.
    const QString path = QStringLiteral("%1/%2.json").arg(dir).arg(n);
    if (!TestSupport::waitFor([&] { return QFile::exists(path); }, 10000))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    mail.mailFrom = o.value("mail_from").toString();
    mail.rcptTos.clear();
    for (const auto& v : o.value("rcpt_tos").toArray())
        mail.rcptTos << v.toString();
    mail.login = o.value("login").toString();
    mail.data = QByteArray::fromBase64(o.value("data").toString().toLatin1());
    return true;
}

bool makeTestCertificates(const QString& dir)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {testScript("make-test-ca.sh"), dir});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

void trustTestCa(const QString& caFile)
{
    // The CA is appended to the default configuration, so only sockets created afterwards pick it
    // up.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    auto cas = config.caCertificates();
    cas += QSslCertificate::fromPath(caFile);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}
