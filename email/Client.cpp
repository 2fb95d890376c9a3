/*
 * Runs an SMTP session over a blocking socket. connectToHost reads the greeting and sends EHLO;
 * for TLS it also sends STARTTLS, encrypts the socket and sends EHLO again. login authenticates,
 * and sendMail sends MAIL FROM, one RCPT TO per recipient, DATA, the dot-stuffed message and the
 * closing dot. Each step sends a command with sendMessage, reads a reply with readResponceCode and
 * compares its code with linearErrorHandler, which records an error only when none is recorded
 * yet. The calls chain through m_state: sendMail logs in unless Authenticated, and login connects
 * only from Disconnected. All waits of one operation share one budget through timeLeft.
 */
#include "email/Client.h"

#include <QBuffer>
#include <QDebug>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>

namespace Email {

namespace {

// The budget left of an operation that started at `clock`.
int timeLeft(const QElapsedTimer& clock, int budget)
{
    // Clamped at zero, so a spent budget never becomes a negative wait: with a budget of 5000 and
    // 5200 elapsed, 0 is returned.
    const qint64 left = budget - clock.elapsed();
    return left > 0 ? int(left) : 0;
}

// Closing text of a progress line, carrying the operation's elapsed milliseconds.
QString doneText(const QElapsedTimer& clock)
{
    return QStringLiteral("Done (%1 mc)").arg(clock.elapsed());
}

// An address goes into a command line: CR, LF and NUL would end the line and
// start a command of the address's own.
QByteArray commandAddress(const QString& address)
{
    QString clean = address;
    clean.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QChar(0));
    // toLatin1 turns each character outside Latin-1 into '?', so the command stays one byte per
    // character.
    return clean.toLatin1();
}

// Dot-stuffing of the message data: a line that begins with "." gets one more.
QByteArray dotStuffed(const QByteArray& data)
{
    QByteArray out;
    // Room for about one added dot per 64 bytes, so the buffer rarely grows while copying.
    out.reserve(data.size() + data.size() / 64 + 1);
    // Starts true so that a '.' as the very first byte is doubled too: "a\n.b" becomes "a\n..b",
    // and ".x" becomes "..x".
    bool lineStart = true;
    for (const char c : data) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        // Only LF marks a new line, so CR LF lines are handled because LF ends them.
        lineStart = (c == '\n');
    }
    return out;
}

} // namespace

QString explanationRespMessage(int code, ReplyCode expected)
{
    // For example, code 550 against an expected 250 reads "...code 550, but code 250 was
    // expected". A reply that never arrived shows as code -1.
    return QStringLiteral("The server responded with code %1, but code %2 was expected").arg(code).arg(int(expected));
}

Client::Client(QString host, int port, ConnectionType type)
    : Client(QString(), QString(), std::move(host), port, type, AuthPlain)
{
}

Client::Client(QString user, QString password, QString host, int port, ConnectionType type, AuthMethod method)
    : m_conType(type),
      m_port(port),
      m_host(std::move(host)),
      m_user(std::move(user)),
      m_password(std::move(password)),
      m_authMethod(method)
{
    // The socket exists from construction, and its kind follows the connection type.
    createSocket();
}

Client::~Client() = default;

void Client::createSocket()
{
    // Cuts the old socket's signals to this client, so a replaced socket reports no errors here.
    if (m_socket)
        m_socket->disconnect(this);
    if (m_conType == TcpConnection) {
        m_socket = QSharedPointer<QTcpSocket>::create();
        // Only a plain TCP socket has errorOccurred connected; the TLS-capable socket reports only
        // through sslErrors.
        connect(m_socket.data(), &QAbstractSocket::errorOccurred, this, &Client::tcpSocketError);
    } else {
        // SSL and TLS both use a QSslSocket: SSL encrypts from the start, TLS is upgraded later in
        // connectToHost.
        auto ssl = QSharedPointer<QSslSocket>::create();
        connect(ssl.data(), QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &Client::sslSocketError);
        m_socket = ssl;
    }
    // Bytes left over from the old socket must not be read as replies on the new one.
    m_pending.clear();
}

void Client::setHost(const QString& host)
{
    // quit sends QUIT only when a session is open; the new host is used on the next connect.
    quit();
    m_host = host;
}

void Client::setPort(int port)
{
    quit();
    m_port = port;
}

void Client::setConType(ConnectionType type)
{
    quit();
    // SSL and TLS share one socket kind, so only a change across TCP rebuilds it. SSL to TLS keeps
    // the socket; TCP to TLS creates a QSslSocket.
    const bool tlsCapableBefore = m_conType != TcpConnection;
    m_conType = type;
    // The socket's kind follows the type, so a client built for plain TCP
    // can be switched to TLS and back.
    if (tlsCapableBefore != (m_conType != TcpConnection))
        createSocket();
}

void Client::setConType(const QString& type)
{
    // Matching is case-insensitive, and any unknown text selects TCP.
    setConType(stringToConnectionType(type));
}

void Client::setAuthInfo(const QString& user, const QString& password, AuthMethod method, int timeout)
{
    // RSET drops any open mail transaction and sets state back to Connected, so the next sendMail
    // logs in again with the new credentials. If RSET fails, the connection is closed instead, and
    // the next login reconnects.
    if (!reset(timeout))
        quit();
    m_user = user;
    m_password = password;
    m_authMethod = method;
}

QString Client::errorToString(SmtpError error)
{
    switch (error) {
    case ConnectionTimeoutError: return QStringLiteral("Connection Timeout");
    case ResponseTimeoutError: return QStringLiteral("Response Timeout");
    case ConnectionFailError: return QStringLiteral("Connection Fail");
    case EhloResponseError: return QStringLiteral("Incorrect EHLO Responce");
    case StartTlsResponseError: return QStringLiteral("Incorrect STARTTLS Responce");
    case EncryptedSocketError: return QStringLiteral("Encrypted Soket Error");
    case AuthenticationError: return QStringLiteral("Authentication Error");
    case ServerError: return QStringLiteral("SMTP Server Error");
    case ClientError: return QStringLiteral("SMTP Client Error");
    case MailSendingError: return QStringLiteral("Incorrect Mail Sending Responce");
    case MailBodyError: return QStringLiteral("Sending Mail Body Error");
    case ResetError: return QStringLiteral("Incorrect RSET Responce");
    case SocketError: return QStringLiteral("Socket Error");
    // Covers NoError and any value not listed above.
    default: return QStringLiteral("No Error");
    }
}

QString Client::connectionTypeToString(ConnectionType type)
{
    switch (type) {
    case TcpConnection: return QStringLiteral("TCP");
    case SslConnection: return QStringLiteral("SSL");
    case TlsConnection: return QStringLiteral("TLS");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

Client::ConnectionType Client::stringToConnectionType(const QString& text)
{
    if (text.compare(QLatin1String("SSL"), Qt::CaseInsensitive) == 0)
        return SslConnection;
    if (text.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
        return TlsConnection;
    return TcpConnection;
}

void Client::tcpSocketError(QAbstractSocket::SocketError socketError)
{
    // A wait that runs out reports itself as a socket error too; the reply
    // reader records that case as a response time-out.
    if (socketError == QAbstractSocket::SocketTimeoutError)
        return;
    // The socket's own error text becomes the explanation.
    error(SocketError, m_socket->errorString());
}

void Client::sslSocketError(const QList<QSslError>&)
{
    // The SSL error list is ignored; the socket's error text stands for all of it.
    error(SocketError, m_socket->errorString());
}

void Client::error(SmtpError e, const QString& explanation)
{
    // NoError never overwrites a recorded error.
    if (e == NoError)
        return;
    // Overwrites an earlier error. Callers that want the first error to win check m_lastError
    // before calling.
    m_lastError = e;
    qWarning() << QStringLiteral("SMTP Client error %1: %2 (%3)")
                      .arg(int(e))
                      .arg(errorToString(e), explanation.isEmpty() ? QStringLiteral("no explanation") : explanation);
}

void Client::sendMessage(const QByteArray& command)
{
    // Any still-buffered output goes out before the new command is written.
    m_socket->flush();
    // CR LF is appended here, so callers pass commands without a line end.
    m_socket->write(command + "\r\n");
}

bool Client::readReplyLine(int timeout, QByteArray& line)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Everything available is taken at once. Bytes past the first LF wait in m_pending for the
        // next call, which matters when a server sends several reply lines in one packet.
        m_pending += m_socket->readAll();
        const int end = m_pending.indexOf('\n');
        if (end >= 0) {
            // The line keeps its CR LF.
            line = m_pending.left(end + 1);
            m_pending.remove(0, end + 1);
            return true;
        }
        const int left = timeLeft(clock, timeout);
        // Each round waits only for what is left of this call's budget, so many small arrivals
        // cannot stretch the total wait.
        if (left <= 0 || !m_socket->waitForReadyRead(left)) {
            // A peer that sends its last reply and closes at once leaves the
            // reply in the buffer after the wait has failed.
            m_pending += m_socket->readAll();
            // A partial line without LF is handed out only once the socket is no longer connected.
            // While still connected, a missing LF counts as a time-out.
            if (!m_pending.isEmpty() && m_socket->state() != QAbstractSocket::ConnectedState) {
                line = m_pending;
                m_pending.clear();
                return true;
            }
            // Keeps an error recorded during the wait, for example SocketError from
            // tcpSocketError, instead of hiding it behind a time-out.
            if (m_lastError == NoError)
                error(ResponseTimeoutError, QString());
            return false;
        }
        // Reached after data arrived, so a closed device here is a socket failure, not a time-out.
        if (!m_socket->isOpen()) {
            error(SocketError, QString());
            return false;
        }
    }
}

int Client::readResponceCode(int timeout)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray text;
    int code = -1;
    // Collects one whole reply. "250-host\r\n250-SIZE\r\n250 OK\r\n" gives three lines, all added
    // to text, and returns 250.
    for (;;) {
        QByteArray line;
        // Every line read shares this call's budget; a failed read yields -1.
        if (!readReplyLine(timeLeft(clock, timeout), line))
            return -1;
        bool ok = false;
        // The first three bytes must form a number: "220 ready" gives 220, while "abc" fails the
        // conversion.
        const int lineCode = line.left(3).toInt(&ok);
        if (!ok || line.size() < 3) {
            // Not a reply line: skip it and go on waiting within the same budget.
            continue;
        }
        // Once the first line fixes the code, lines with another code are dropped rather than
        // ending the reply.
        if (code != -1 && lineCode != code)
            continue;
        code = lineCode;
        text += line;
        // "250-..." announces more lines of the same reply; "250 ..." ends it.
        if (line.size() > 3 && line.at(3) == '-')
            continue;
        break;
    }

    const int codeClass = replyCodeClass(code);
    // A reply of class 5 records ServerError and one of class 4 records ClientError, with the
    // reply text attached. The code is returned either way, so the caller still compares it.
    if (codeClass == 5 || codeClass == 4) {
        const QString explanation =
            QStringLiteral("server code: %1").arg(QString::fromUtf8(text.constData()).trimmed());
        error(codeClass == 5 ? ServerError : ClientError, explanation);
    }
    return code;
}

bool Client::linearErrorHandler(int code, ReplyCode expected, SmtpError e, const QString& explanation,
                                QDebug* progress)
{
    // Only an exact match counts as success; any other code, including -1, fails the step.
    if (code == int(expected))
        return true;
    if (m_lastError == NoError)
        error(e, explanation);
    if (progress)
        *progress << "Error";
    return false;
}

bool Client::connectToHost(int timeout)
{
    QElapsedTimer clock;
    clock.start();
    // QDebug prints when it is destroyed, so the whole progress line, ending in "Error" or the
    // elapsed time, appears once when this function returns.
    QDebug progress = qDebug().noquote();
    progress << QStringLiteral("SMTP Client is connecting to the server (host: '%1', port: %2, type of connection: %3):")
                    .arg(m_host)
                    .arg(m_port)
                    .arg(conTypeString());

    // Stale bytes from an earlier session must not be taken for the greeting.
    m_pending.clear();
    // The connect call does not wait. The greeting read below waits within the same budget, so a
    // slow connect uses up reply time.
    if (m_conType == SslConnection)
        static_cast<QSslSocket*>(m_socket.data())->connectToHostEncrypted(m_host, quint16(m_port));
    else
        m_socket->connectToHost(m_host, quint16(m_port));

    int code = readResponceCode(timeLeft(clock, timeout));
    if (!linearErrorHandler(code, ServiceReady, ConnectionFailError, explanationRespMessage(code, ServiceReady),
                            &progress))
        return false;

    // The client always names itself "localhost".
    sendMessage("EHLO localhost");
    code = readResponceCode(timeLeft(clock, timeout));
    if (!linearErrorHandler(code, Ok, EhloResponseError, explanationRespMessage(code, Ok), &progress))
        return false;

    if (m_conType == TlsConnection) {
        sendMessage("STARTTLS");
        code = readResponceCode(timeLeft(clock, timeout));
        if (!linearErrorHandler(code, ServiceReady, StartTlsResponseError, explanationRespMessage(code, ServiceReady),
                                &progress))
            return false;

        // Safe only for TLS: createSocket made a QSslSocket for every non-TCP type.
        auto* ssl = static_cast<QSslSocket*>(m_socket.data());
        // Bytes received in plain text before the handshake must not be read as replies once the
        // session is encrypted.
        m_pending.clear();
        ssl->startClientEncryption();
        const int left = timeLeft(clock, timeout);
        // With no budget left, the handshake is not waited for at all.
        if (left <= 0 || !ssl->waitForEncrypted(left)) {
            if (m_lastError == NoError)
                error(EncryptedSocketError, QString());
            progress << "Error";
            return false;
        }
        // After STARTTLS the session starts over, so EHLO is sent again over the encrypted socket.
        sendMessage("EHLO localhost");
        code = readResponceCode(timeLeft(clock, timeout));
        // A refused EHLO here is reported as EncryptedSocketError rather than EhloResponseError.
        if (!linearErrorHandler(code, Ok, EncryptedSocketError, explanationRespMessage(code, Ok), &progress))
            return false;
    }

    m_state = Connected;
    progress << doneText(clock);
    return true;
}

bool Client::login(int timeout)
{
    QElapsedTimer clock;
    clock.start();
    QDebug progress = qDebug().noquote();
    progress << "SMTP Client is log in to the server:";

    // A session that is already Connected is reused; only Disconnected triggers a connect, sharing
    // this budget.
    if (m_state == Disconnected && !connectToHost(timeLeft(clock, timeout)))
        return false;
    m_state = Connected;

    // A relay inside the hospital may take mail without authentication and
    // refuse an AUTH it does not offer: with no credentials, none is sent.
    if (m_user.isEmpty() && m_password.isEmpty()) {
        m_state = Authenticated;
        progress << doneText(clock);
        return true;
    }

    int code = -1;
    if (m_authMethod == AuthLogin) {
        // Three round trips: the command, then the base64 user name, then the base64 password,
        // each on its own line. The user "ab" is sent as "YWI=".
        sendMessage("AUTH LOGIN");
        code = readResponceCode(timeLeft(clock, timeout));
        if (!linearErrorHandler(code, AuthContinue, AuthenticationError, explanationRespMessage(code, AuthContinue),
                                &progress))
            return false;
        sendMessage(m_user.toUtf8().toBase64());
        code = readResponceCode(timeLeft(clock, timeout));
        if (!linearErrorHandler(code, AuthContinue, AuthenticationError, explanationRespMessage(code, AuthContinue),
                                &progress))
            return false;
        sendMessage(m_password.toUtf8().toBase64());
    } else {
        // NUL, user, NUL, password, sent in one command. The user "a" with password "b" gives the
        // bytes 00 61 00 62, sent as "AUTH PLAIN AGEAYg==".
        QByteArray plain;
        plain += '\0';
        plain += m_user.toUtf8();
        plain += '\0';
        plain += m_password.toUtf8();
        sendMessage("AUTH PLAIN " + plain.toBase64());
    }
    // Both methods end on the same expected code.
    code = readResponceCode(timeLeft(clock, timeout));
    if (!linearErrorHandler(code, AuthSucceeded, AuthenticationError, explanationRespMessage(code, AuthSucceeded),
                            &progress))
        return false;

    m_state = Authenticated;
    progress << doneText(clock);
    return true;
}

bool Client::sendMail(const Message& message, int timeout)
{
    QElapsedTimer clock;
    clock.start();
    QDebug progress = qDebug().noquote();
    progress << "SMTP Client is sending an email:";

    // login connects first when needed, and everything runs within this one budget.
    if (m_state != Authenticated && !login(timeLeft(clock, timeout)))
        return false;

    // Only the address goes into the envelope; the display name appears only in the headers.
    sendMessage("MAIL FROM:<" + commandAddress(message.getSender().getEmailAddress()) + ">");
    int code = readResponceCode(timeLeft(clock, timeout));
    if (!linearErrorHandler(code, Ok, MailSendingError, explanationRespMessage(code, Ok), &progress))
        return false;

    // Recipients are sent in the order Cc, Bcc, To. The first refused recipient stops the send
    // before DATA is issued.
    for (const Correspondent& recipient : message.getRecipients()) {
        sendMessage("RCPT TO:<" + commandAddress(recipient.getEmailAddress()) + ">");
        code = readResponceCode(timeLeft(clock, timeout));
        if (!linearErrorHandler(code, Ok, MailSendingError, explanationRespMessage(code, Ok), &progress))
            return false;
    }

    sendMessage("DATA");
    code = readResponceCode(timeLeft(clock, timeout));
    if (!linearErrorHandler(code, StartMailInput, MailSendingError, explanationRespMessage(code, StartMailInput),
                            &progress))
        return false;

    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        message.writeToDevice(buffer);
    }
    // Written raw, without sendMessage, so no CR LF is appended to the message itself.
    m_socket->write(dotStuffed(data));

    // Becomes CR LF "." CR LF: the first CR LF ends the last body line, and the lone dot ends the
    // data.
    sendMessage("\r\n.");
    code = readResponceCode(timeLeft(clock, timeout));
    if (!linearErrorHandler(code, Ok, MailBodyError, explanationRespMessage(code, Ok), &progress))
        return false;

    // The state stays Authenticated, so a later sendMail reuses this session without logging in
    // again.
    progress << doneText(clock);
    return true;
}

bool Client::reset(int timeout)
{
    // Nothing is open, so there is nothing to reset; this counts as success.
    if (m_state == Disconnected)
        return true;
    QElapsedTimer clock;
    clock.start();
    sendMessage("RSET");
    // Uses the whole timeout, since this is the only wait.
    const int code = readResponceCode(timeout);
    if (code != int(Ok)) {
        if (m_lastError == NoError)
            error(ResetError, explanationRespMessage(code, Ok));
        return false;
    }
    // Back to Connected, which makes the next sendMail send AUTH again on the same connection.
    m_state = Connected;
    qDebug().noquote() << "The client is reseting data:" << doneText(clock);
    return true;
}

void Client::quit()
{
    if (m_state == Disconnected)
        return;
    // No reply is read for QUIT; the flush pushes it out before the disconnect.
    sendMessage("QUIT");
    m_socket->flush();
    m_socket->disconnectFromHost();
    m_pending.clear();
    m_state = Disconnected;
    // The next session starts with no recorded error.
    m_lastError = NoError;
    qDebug().noquote() << "SMTP Client has terminated the connection to the server";
}

} // namespace Email
