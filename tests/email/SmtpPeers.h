#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The SMTP peers of the tests: the aiosmtpd server (smtp_server.py) and the
// scripted fake (fake_smtp.py), each a child process on a loopback port.
class SmtpPeer
{
public:
    ~SmtpPeer();

    // Starts the script with its arguments; false when it printed no port.
    bool start(const QString& script, const QStringList& arguments);
    int port() const { return m_port; }
    void stop();
    // For smtp_server.py --pausable: stops or resumes listening while the
    // port stays this server's, so that no other test's peer takes it.
    bool pause() { return command("down", "DOWN"); }
    bool resume() { return command("up", "UP"); }

private:
    // Reads standard output until a whole line; empty after 20 s.
    QByteArray readLine();
    bool command(const QByteArray& line, const QByteArray& answer);

    QProcess m_process;
    int m_port = 0;
};

struct ReceivedMail {
    QString mailFrom;
    QStringList rcptTos;
    QString login;
    QByteArray data;
};

QString testScript(const QString& name);
// Waits for <dir>/<n>.json written by smtp_server.py.
bool waitForMail(const QString& dir, int n, ReceivedMail& mail);
// Makes the test CA and server certificate in dir.
bool makeTestCertificates(const QString& dir);
// Trusts the test CA for every TLS socket of this process.
void trustTestCa(const QString& caFile);
