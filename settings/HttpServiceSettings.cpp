/*
 * Stores and checks the administrator credentials and the other HTTP service settings on top of
 * BaseSettings. Passwords are kept only as hashes. hashPassword makes a PBKDF2-SHA256 string with
 * a fresh salt, and verifyPassword accepts that form or the older salted SHA-512 hex.
 * checkWebPassword rewrites an older-form hash once the password has matched. loadSettings fills
 * in an empty login and an empty password hash after the base load, and the other getters parse
 * stored strings with fixed fallbacks.
 */
#include "settings/HttpServiceSettings.h"

#include "core/Log.h"
#include "settings/SettingsKeys.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

using namespace SettingsKeys::Http;

namespace {
// Written by loadSettings and webLogin when the stored login is empty.
const QString defaultLogin = QStringLiteral("admin");
// Used when the environment gives no default password, and by usesBuiltInPassword to test whether
// the stored hash still matches it.
const QString builtInPassword = QStringLiteral("Wkvq7462$");

// The first of the four '$'-separated parts; verifyPassword rejects any other tag.
const QString hashScheme = QStringLiteral("pbkdf2-sha256");
// Slow on purpose: a stolen SETTINGS table should cost an attacker as much
// per guess as a login costs us once.
const int hashIterations = 600000;
const int saltBytes = 16;
// The 32-byte key encodes as 44 base64 characters; verifyPassword requires exactly this decoded
// length.
const int hashBytes = 32;

// The older form: SHA-512 with one salt shared by every installation. Still
// read, so that existing installations keep their password; it is replaced at
// the next successful check or change.
const QString legacySalt = QStringLiteral("q731vzk-pm+t*hrwe@lkn8");

// A password shorter than 6 characters gets the salt appended; a longer one gets it inserted after
// its third character, so "abcdefg" becomes "abc", then the salt, then "defg". The raw 64-byte
// digest is compared with the 128 hex characters decoded by verifyPassword.
QByteArray legacyDigest(const QString& password)
{
    QString salted = password;
    if (salted.size() < 6)
        salted.append(legacySalt);
    else
        salted.insert(3, legacySalt);
    return QCryptographicHash::hash(salted.toUtf8(), QCryptographicHash::Sha512);
}

// Returns an empty array when OpenSSL fails, and the callers treat empty as failure. The buffer is
// left uninitialized because the derivation writes all length bytes.
QByteArray pbkdf2(const QString& password, const QByteArray& salt, int iterations, int length)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                          salt.size(), iterations, EVP_sha256(), length,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return QByteArray();
    return out;
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Two empty arrays never match, so a failed derivation cannot equal an empty decoded hash.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// Strict decoding: any character outside base64 gives an empty array, which verifyPassword
// rejects, rather than a partly decoded salt or hash.
QByteArray fromBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}
} // namespace

// The result looks like "pbkdf2-sha256$600000$", then 24 salt characters, '$' and 44 hash
// characters. It is empty when the random source or the derivation fails, so callers must check it
// before storing it.
QString hashPassword(const QString& password)
{
    QByteArray salt(saltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltBytes) != 1)
        return QString();
    const QByteArray hash = pbkdf2(password, salt, hashIterations, hashBytes);
    if (hash.isEmpty())
        return QString();
    return QStringLiteral("%1$%2$%3$%4")
        .arg(hashScheme)
        .arg(hashIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool verifyPassword(const QString& password, const QString& stored, bool* outdated)
{
    if (outdated)
        *outdated = false;
    // The older form is recognised first, by its shape alone; anything else must parse as the
    // current form.
    static const QRegularExpression legacyForm(QStringLiteral("^[0-9a-f]{128}$"));
    if (legacyForm.match(stored).hasMatch()) {
        if (!sameBytes(legacyDigest(password), QByteArray::fromHex(stored.toLatin1())))
            return false;
        if (outdated)
            *outdated = true;
        return true;
    }

    // Base64 never contains '$', so a well-formed string splits into exactly four parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != hashScheme)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok, 10);
    const QByteArray salt = fromBase64(parts.at(2));
    const QByteArray expected = fromBase64(parts.at(3));
    // The iteration count is read from the string, so a hash written with another count still
    // verifies at its own cost.
    if (!ok || iterations < 1 || salt.isEmpty() || expected.size() != hashBytes)
        return false;
    return sameBytes(pbkdf2(password, salt, iterations, expected.size()), expected);
}

// The ten keys this group loads and writes.
HttpServiceSettings::HttpServiceSettings(QObject* parent)
    : BaseSettings({Port, WebLogin, WebPassword, WebLifetime, AcceptAddress, WebMasterCookie, MaxHttpPayloadSize,
                    ImportSessionTimeout, TrustedProxies, CorsOrigins},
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

bool HttpServiceSettings::usesBuiltInPassword() const
{
    return verifyPassword(builtInPassword, get(WebPassword).toString());
}

// After the base load, an empty password hash is replaced by the hash of defaultPassword and an
// empty login by "admin". If either cannot be hashed or stored, the load fails.
bool HttpServiceSettings::loadSettings(QSharedPointer<SqlConnection> connection)
{
    if (!BaseSettings::loadSettings(connection))
        return false;
    if (get(WebPassword).toString().isEmpty()) {
        const QString hash = hashPassword(defaultPassword());
        if (hash.isEmpty() || !set(WebPassword, hash, connection, false))
            return false;
    }
    if (!get(WebLogin).toString().isEmpty())
        return true;
    return set(WebLogin, defaultLogin, connection, false);
}

unsigned int HttpServiceSettings::httpPort()
{
    bool ok = false;
    // The value is read as a string, so a stored "8080" gives 8080, while "" or "abc" gives 8000.
    const unsigned int port = get(Port).toString().toUInt(&ok);
    return ok ? port : 8000;
}

QString HttpServiceSettings::webLogin()
{
    const QString login = get(WebLogin).toString();
    if (!login.isEmpty())
        return login;
    // An empty login is rewritten to the default and the group is reloaded before the default is
    // returned.
    updateOneSettings(WebLogin, defaultLogin, nullptr);
    loadSettings(nullptr);
    return defaultLogin;
}

bool HttpServiceSettings::checkWebPassword(const QString& password)
{
    bool outdated = false;
    if (!verifyPassword(password, get(WebPassword).toString(), &outdated))
        return false;
    // Only an older-form match is hashed again; a current-form hash stays as stored.
    if (outdated) {
        // The login itself succeeds even when the stronger hash cannot be
        // stored now; the next login tries again.
        const QString hash = hashPassword(password);
        if (hash.isEmpty() || !set(WebPassword, hash, nullptr, false))
            Log::warning(QStringLiteral("The administrator password hash could not be renewed"), LogRanks::root);
    }
    return true;
}

bool HttpServiceSettings::changeLoginData(const QString& login, const QString& password,
                                          QSharedPointer<SqlConnection> connection)
{
    const QString hash = hashPassword(password);
    if (hash.isEmpty())
        return false;
    // The login is written as given, without checks; only the password is hashed.
    QVariantHash values;
    values.insert(WebLogin, login);
    values.insert(WebPassword, hash);
    return updateListOfSettings(values, connection, false);
}

int HttpServiceSettings::webLivetime() const
{
    bool ok = false;
    const int seconds = get(WebLifetime).toString().toInt(&ok);
    // "0", "" and "abc" all give 1800; negative numbers pass through unchanged.
    return ok && seconds != 0 ? seconds : 1800;
}

QString HttpServiceSettings::acceptAddress() const { return get(AcceptAddress).toString(); }
QString HttpServiceSettings::masterCookie() const { return get(WebMasterCookie).toString(); }
int HttpServiceSettings::maxHttpPayloadSize() const { return getInt(MaxHttpPayloadSize, 512); }
int HttpServiceSettings::importSessionTimeout() const { return getInt(ImportSessionTimeout, 180); }

// " a, ,b ,," gives ["a", "b"]: split drops the empty pieces and the trimmed check drops the blank
// ones.
QStringList HttpServiceSettings::listSetting(const QVariant& value)
{
    QStringList entries;
    for (const QString& entry : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!entry.trimmed().isEmpty())
            entries.append(entry.trimmed());
    }
    return entries;
}

QStringList HttpServiceSettings::trustedProxies() const { return listSetting(get(TrustedProxies)); }

QStringList HttpServiceSettings::corsOrigins() const
{
    QStringList origins;
    // A browser's Origin never ends in a slash; one written after the port
    // still names the origin.
    for (QString origin : listSetting(get(CorsOrigins))) {
        while (origin.endsWith(QLatin1Char('/')))
            origin.chop(1);
        origins.append(origin);
    }
    return origins;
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
    // Of the setters here, only this one and setAcceptAddress are gated by canChange().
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
