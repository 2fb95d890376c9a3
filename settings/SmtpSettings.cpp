/*
 * Implements the SMTP group over BaseSettings' key store. Getters read one key each with a fixed
 * fallback. Setters write one key through the caller's SqlConnection and return set()'s result.
 * The password passes through cryptPasswordForSaveInDb on the way in and decryptPasswordFromDB on
 * the way out.
 */
#include "settings/SmtpSettings.h"

#include "core/Crypter.h"
#include "settings/SettingsKeys.h"

using namespace SettingsKeys::Smtp;

SmtpSettings::SmtpSettings(QObject* parent)
    : BaseSettings({Host, Port, User, Password, ConType, NotifyTargetEmail}, parent)
{
    setObjectName(QStringLiteral("SmtpSettings"));
}

SmtpSettings::~SmtpSettings() = default;

QString SmtpSettings::smtpHost() const { return getString(Host, QStringLiteral("127.0.0.1")); }
// With no stored value the port reads as 0.
int SmtpSettings::smtpPort() const { return getInt(Port, 0); }
QString SmtpSettings::smtpUser() const { return getString(User, QString(QLatin1String(""))); }

QString SmtpSettings::smtpPassword() const
{
    const QString stored = getString(Password, QString(QLatin1String("")));
    // An empty stored value is returned without decrypting. This matches the setter, which stores
    // an empty password as empty rather than scrambling it.
    return stored.isEmpty() ? QString(QLatin1String("")) : decryptPasswordFromDB(stored);
}

int SmtpSettings::smtpConType() const
{
    // The cast to unsigned folds negatives into the one range check: -1 becomes a huge value,
    // fails the test and reads as 0, as does 7, while 3 reads as 3.
    const unsigned int type = static_cast<unsigned int>(getInt(ConType, 0));
    return type >= 4 ? 0 : int(type);
}

QString SmtpSettings::notifyTargetEmail() const { return getString(NotifyTargetEmail, QString(QLatin1String(""))); }

bool SmtpSettings::setSmtpHost(const QString& host, QSharedPointer<SqlConnection> connection)
{
    return set(Host, host, connection, true);
}
bool SmtpSettings::setSmtpPort(int port, QSharedPointer<SqlConnection> connection)
{
    return set(Port, port, connection, true);
}
bool SmtpSettings::setSmtpUser(const QString& user, QSharedPointer<SqlConnection> connection)
{
    return set(User, user, connection, true);
}
bool SmtpSettings::setSmtpPassword(const QString& password, QSharedPointer<SqlConnection> connection)
{
    const QString stored = password.isEmpty() ? QString(QLatin1String("")) : cryptPasswordForSaveInDb(password);
    return set(Password, stored, connection, true);
}
bool SmtpSettings::setSmtpConType(int type, QSharedPointer<SqlConnection> connection)
{
    return set(ConType, type, connection, true);
}
bool SmtpSettings::setNotifyTargetEmail(const QString& email, QSharedPointer<SqlConnection> connection)
{
    return set(NotifyTargetEmail, email, connection, true);
}
