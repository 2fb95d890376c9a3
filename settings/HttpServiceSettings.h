#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// The administration HTTP service: its port, the administrator's login and
// password hash, session lifetime, master cookie with its accepted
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
    // A stored hash of the older form that the password matches is replaced
    // by a hash of the current form.
    bool checkWebPassword(const QString& password);
    bool changeLoginData(const QString& login, const QString& password, QSharedPointer<SqlConnection> connection);
    // 1800 when the stored value is no number or 0.
    int webLivetime() const;
    QString acceptAddress() const;
    QString masterCookie() const;
    int maxHttpPayloadSize() const;
    int importSessionTimeout() const;
    // The reverse proxies trusted to name the client; empty by default.
    QStringList trustedProxies() const;
    // The entries of a comma-separated list setting, trimmed, empty ones left out.
    static QStringList listSetting(const QVariant& value);
    // The origins whose web pages may read the answers of the HTTP ports;
    // empty by default.
    QStringList corsOrigins() const;

    bool setHttpPort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setWebLiveTime(int seconds, QSharedPointer<SqlConnection> connection);
    bool setMaxHttpPayloadSize(int megabytes, QSharedPointer<SqlConnection> connection);
    bool setimportSessionTimeout(int seconds, QSharedPointer<SqlConnection> connection);
    bool setMasterCookie(const QString& cookie, QSharedPointer<SqlConnection> connection);
    bool setAcceptAddress(const QString& address, QSharedPointer<SqlConnection> connection);

    // The password a fresh installation accepts for "admin": the built-in one
    // unless QUARVINE_DEFAULT_ADMIN_PASSWORD gives another.
    static QString defaultPassword();
    // True while the stored password is still the built-in one, which anybody
    // who has read the documentation knows.
    bool usesBuiltInPassword() const;
};

// The stored form of a password: PBKDF2-HMAC-SHA256 with a random salt of its
// own, as "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>". Empty
// when the system gives no random salt.
QString hashPassword(const QString& password);
// True when `stored` is the hash of `password`, of the current form or of the
// older one (salted SHA-512, 128 lower-case hexadecimal characters).
// `outdated` is set when it is of the older form. The hashes are compared in
// constant time.
bool verifyPassword(const QString& password, const QString& stored, bool* outdated = nullptr);
