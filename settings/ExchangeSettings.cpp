/*
 * Holds the AMQP broker connection settings, each read with a default and written through the base
 * class. The user name and the password both fall back to defaultAccount, which reads the
 * environment anew on every call. The password passes through cryptPasswordForSaveInDb on its way
 * into the database and through decryptPasswordFromDB on its way out.
 */
#include "settings/ExchangeSettings.h"

#include "core/Crypter.h"
#include "settings/SettingsKeys.h"

using namespace SettingsKeys::Exchange;

ExchangeSettings::ExchangeSettings(QObject* parent)
    : BaseSettings({Enabled, Host, Port, Channel, Url, User, Name, Password}, parent)
{
    setObjectName(QStringLiteral("ExchangeSettings"));
}

ExchangeSettings::~ExchangeSettings() = default;

QString ExchangeSettings::defaultAccount()
{
    // An unset variable and an empty one both give "guest", so the variable cannot select an empty
    // account.
    const QString configured = qEnvironmentVariable("QUARVINE_DEFAULT_AMQP_ACCOUNT");
    return configured.isEmpty() ? QStringLiteral("guest") : configured;
}

bool ExchangeSettings::exchangeIsEnabled() const { return getBool(Enabled, false); }
QString ExchangeSettings::exchangeHost() const { return getString(Host, QStringLiteral("127.0.0.1")); }
int ExchangeSettings::exchangePort() const { return getInt(Port, 5672); }
int ExchangeSettings::exchangeChannel() const { return getInt(Channel, 1); }
QString ExchangeSettings::exchangeUrl() const { return getString(Url, QStringLiteral("/")); }
// An unset user follows defaultAccount, so the environment variable changes it without any stored
// row.
QString ExchangeSettings::exchangeUser() const { return getString(User, defaultAccount()); }
QString ExchangeSettings::exchangeName() const { return getString(Name, QStringLiteral("def_name")); }

QString ExchangeSettings::exchangePassword() const
{
    const QString stored = getString(Password, QString(QLatin1String("")));
    // An empty stored text is never decrypted: it stands for no password and yields the default
    // account.
    return stored.isEmpty() ? defaultAccount() : decryptPasswordFromDB(stored);
}

bool ExchangeSettings::setExchangeIsEnabled(bool enabled, QSharedPointer<SqlConnection> connection)
{
    return set(Enabled, enabled, connection, true);
}
bool ExchangeSettings::setExchangeHost(const QString& host, QSharedPointer<SqlConnection> connection)
{
    return set(Host, host, connection, true);
}
bool ExchangeSettings::setExchangePort(int port, QSharedPointer<SqlConnection> connection)
{
    return set(Port, port, connection, true);
}
bool ExchangeSettings::setExchangeChannel(int channel, QSharedPointer<SqlConnection> connection)
{
    return set(Channel, channel, connection, true);
}
bool ExchangeSettings::setExchangeUrl(const QString& url, QSharedPointer<SqlConnection> connection)
{
    return set(Url, url, connection, true);
}
bool ExchangeSettings::setExchangeUser(const QString& user, QSharedPointer<SqlConnection> connection)
{
    return set(User, user, connection, true);
}
bool ExchangeSettings::setExchangeName(const QString& name, QSharedPointer<SqlConnection> connection)
{
    return set(Name, name, connection, true);
}
bool ExchangeSettings::setExchangePassword(const QString& password, QSharedPointer<SqlConnection> connection)
{
    // An empty password is stored empty rather than scrambled, so exchangePassword reads it back
    // as the default account, not as an empty password.
    const QString stored = password.isEmpty() ? QString(QLatin1String("")) : cryptPasswordForSaveInDb(password);
    return set(Password, stored, connection, true);
}
