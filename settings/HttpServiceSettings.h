#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// The administration HTTP service: its port, the administrator's login and
// salted password hash, session lifetime, master cookie with its accepted
// address, and the limits of the transfer import. A fresh database receives
// the login "admin" with the default password at the first load.
class HttpServiceSettings : public BaseSettings, public SettingsSingltoneTemlate<HttpServiceSettings>
{
    Q_OBJECT
public:
    explicit HttpServiceSettings(QObject* parent = nullptr);
    ~HttpServiceSettings() override;

    bool loadSettings(QSharedPointer<SqlConnection> connection) override;

    // 8000 when the stored value is no unsigned number.
    unsigned int httpPort();
    QString webLogin();
    bool checkWebPassword(const QString& password) const;
    bool changeLoginData(const QString& login, const QString& password, QSharedPointer<SqlConnection> connection);
    // 1800 when the stored value is no number or 0.
    int webLivetime() const;
    QString acceptAddress() const;
    QString masterCookie() const;
    int maxHttpPayloadSize() const;
    int importSessionTimeout() const;
    // The reverse proxies trusted to name the client; empty by default.
    QStringList trustedProxies() const;

    bool setHttpPort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setWebLiveTime(int seconds, QSharedPointer<SqlConnection> connection);
    bool setMaxHttpPayloadSize(int megabytes, QSharedPointer<SqlConnection> connection);
    bool setimportSessionTimeout(int seconds, QSharedPointer<SqlConnection> connection);
    bool setMasterCookie(const QString& cookie, QSharedPointer<SqlConnection> connection);
    bool setAcceptAddress(const QString& address, QSharedPointer<SqlConnection> connection);

    // The password a fresh installation accepts for "admin": the built-in one
    // unless QUARVINE_DEFAULT_ADMIN_PASSWORD gives another.
    static QString defaultPassword();
};

// Salted SHA-512 of a password as 128 lower-case hexadecimal characters.
QString hashPassword(const QString& password);
