#include "settings/HttpServiceSettings.h"

#include "settings/SettingsKeys.h"

#include <QCryptographicHash>

using namespace SettingsKeys::Http;

namespace {
const QString defaultLogin = QStringLiteral("admin");
const QString builtInPassword = QStringLiteral("Wkvq7462$");
const QString salt = QStringLiteral("q731vzk-pm+t*hrwe@lkn8");
} // namespace

QString hashPassword(const QString& password)
{
    QString salted = password;
    if (salted.size() < 6)
        salted.append(salt);
    else
        salted.insert(3, salt);
    return QString::fromLatin1(QCryptographicHash::hash(salted.toUtf8(), QCryptographicHash::Sha512).toHex());
}

HttpServiceSettings::HttpServiceSettings(QObject* parent)
    : BaseSettings({Port, WebLogin, WebPassword, WebLifetime, AcceptAddress, WebMasterCookie, MaxHttpPayloadSize,
                    ImportSessionTimeout, TrustedProxies},
                   parent)
{
    setObjectName(QStringLiteral("HttpServiceSettings"));
}

HttpServiceSettings::~HttpServiceSettings() = default;

QString HttpServiceSettings::defaultPassword()
{
    const QString configured = qEnvironmentVariable("QUARVINE_DEFAULT_ADMIN_PASSWORD");
    return configured.isEmpty() ? builtInPassword : configured;
}

bool HttpServiceSettings::loadSettings(QSharedPointer<SqlConnection> connection)
{
    if (!BaseSettings::loadSettings(connection))
        return false;
    if (get(WebPassword).toString().isEmpty() && !set(WebPassword, hashPassword(defaultPassword()), connection, false))
        return false;
    if (!get(WebLogin).toString().isEmpty())
        return true;
    return set(WebLogin, defaultLogin, connection, false);
}

unsigned int HttpServiceSettings::httpPort()
{
    bool ok = false;
    const unsigned int port = get(Port).toString().toUInt(&ok);
    return ok ? port : 8000;
}

QString HttpServiceSettings::webLogin()
{
    const QString login = get(WebLogin).toString();
    if (!login.isEmpty())
        return login;
    updateOneSettings(WebLogin, defaultLogin, nullptr);
    loadSettings(nullptr);
    return defaultLogin;
}

bool HttpServiceSettings::checkWebPassword(const QString& password) const
{
    const QString stored = get(WebPassword).toString();
    return !stored.isEmpty() && hashPassword(password) == stored;
}

bool HttpServiceSettings::changeLoginData(const QString& login, const QString& password,
                                          QSharedPointer<SqlConnection> connection)
{
    QVariantHash values;
    values.insert(WebLogin, login);
    values.insert(WebPassword, hashPassword(password));
    return updateListOfSettings(values, connection, false);
}

int HttpServiceSettings::webLivetime() const
{
    bool ok = false;
    const int seconds = get(WebLifetime).toString().toInt(&ok);
    return ok && seconds != 0 ? seconds : 1800;
}

QString HttpServiceSettings::acceptAddress() const { return get(AcceptAddress).toString(); }
QString HttpServiceSettings::masterCookie() const { return get(WebMasterCookie).toString(); }
int HttpServiceSettings::maxHttpPayloadSize() const { return getInt(MaxHttpPayloadSize, 512); }
int HttpServiceSettings::importSessionTimeout() const { return getInt(ImportSessionTimeout, 180); }

QStringList HttpServiceSettings::trustedProxies() const
{
    QStringList addresses;
    for (const QString& address : get(TrustedProxies).toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!address.trimmed().isEmpty())
            addresses.append(address.trimmed());
    }
    return addresses;
}

bool HttpServiceSettings::setHttpPort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(Port, int(port), connection, true);
}
bool HttpServiceSettings::setWebLiveTime(int seconds, QSharedPointer<SqlConnection> connection)
{
    return set(WebLifetime, seconds, connection, true);
}
bool HttpServiceSettings::setMaxHttpPayloadSize(int megabytes, QSharedPointer<SqlConnection> connection)
{
    return set(MaxHttpPayloadSize, megabytes, connection, true);
}
bool HttpServiceSettings::setimportSessionTimeout(int seconds, QSharedPointer<SqlConnection> connection)
{
    return set(ImportSessionTimeout, seconds, connection, true);
}
bool HttpServiceSettings::setMasterCookie(const QString& cookie, QSharedPointer<SqlConnection> connection)
{
    if (!canChange())
        return false;
    return set(WebMasterCookie, cookie, connection, true);
}
bool HttpServiceSettings::setAcceptAddress(const QString& address, QSharedPointer<SqlConnection> connection)
{
    if (!canChange())
        return false;
    return set(AcceptAddress, address, connection, true);
}
