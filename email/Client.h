#pragma once

#include "email/Message.h"
#include "email/ReplyCode.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslError>
#include <QString>

class QDebug;
class QTcpSocket;

namespace Email {

// The "The server responded with code %1, but code %2 was expected" text.
QString explanationRespMessage(int code, ReplyCode expected);

// A blocking SMTP client: every operation waits on its socket on the calling
// thread within a budget in milliseconds; no event loop is needed. One thread
// uses a client at a time.
class Client : public QObject
{
    Q_OBJECT
public:
    enum ConnectionType : unsigned char { TcpConnection = 0, SslConnection = 1, TlsConnection = 2 };
    enum AuthMethod : unsigned char { AuthPlain = 0, AuthLogin = 1 };
    enum SmtpError {
        NoError = 0,
        ConnectionTimeoutError = 10,
        ResponseTimeoutError = 11,
        ConnectionFailError = 20,
        EhloResponseError = 21,
        StartTlsResponseError = 22,
        EncryptedSocketError = 23,
        AuthenticationError = 30,
        ServerError = 40,
        ClientError = 50,
        MailSendingError = 60,
        MailBodyError = 61,
        ResetError = 70,
        SocketError = 80
    };
    enum ConnectionState : unsigned char { Disconnected = 0, Connected = 1, Authenticated = 2 };

    Client(QString host, int port, ConnectionType type);
    Client(QString user, QString password, QString host, int port, ConnectionType type, AuthMethod method);
    ~Client() override;

    void setHost(const QString& host);
    void setPort(int port);
    void setConType(ConnectionType type);
    void setConType(const QString& type);
    void setAuthInfo(const QString& user, const QString& password, AuthMethod method, int timeout);

    ConnectionType conType() const { return m_conType; }
    QString conTypeString() const { return connectionTypeToString(m_conType); }
    QString host() const { return m_host; }
    SmtpError lastError() const { return m_lastError; }
    QString lastErrorString() const { return errorToString(m_lastError); }
    ConnectionState state() const { return m_state; }

    bool connectToHost(int timeout);
    bool login(int timeout);
    bool sendMail(const Message& message, int timeout);
    bool reset(int timeout);
    void quit();

    static QString errorToString(SmtpError error);
    static QString connectionTypeToString(ConnectionType type);
    static ConnectionType stringToConnectionType(const QString& text);

private slots:
    void tcpSocketError(QAbstractSocket::SocketError socketError);
    void sslSocketError(const QList<QSslError>& errors);

private:
    void createSocket();
    void sendMessage(const QByteArray& command);
    int readResponceCode(int timeout);
    bool linearErrorHandler(int code, ReplyCode expected, SmtpError error, const QString& explanation,
                            QDebug* progress);
    void error(SmtpError error, const QString& explanation);
    // Reads one complete reply line into m_lineBuffer's front; false on time-out or socket failure.
    bool readReplyLine(int timeout, QByteArray& line);

    ConnectionType m_conType;
    SmtpError m_lastError = NoError;
    ConnectionState m_state = Disconnected;
    int m_port;
    QString m_host;
    QSharedPointer<QTcpSocket> m_socket;
    QString m_user;
    QString m_password;
    AuthMethod m_authMethod;
    // Bytes received after the last complete reply line.
    QByteArray m_pending;
};

} // namespace Email
