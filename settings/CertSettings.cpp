/*
 * Resolves where the TLS key, certificate and trusted-peer files live, reading each path from
 * stored settings and writing new ones through the base class. The four key and certificate paths
 * and the trusted folder default to fixed names inside the certificate folder. Changing only that
 * folder therefore moves every path that has not been stored explicitly. Reading the trusted
 * folder or its certificate list creates the folder on demand.
 */
#include "settings/CertSettings.h"

#include "settings/SettingsKeys.h"

#include <QDir>
#include <QDirIterator>

using namespace SettingsKeys::Cert;

// Registers the seven keys this class reads and writes with the base class.
CertSettings::CertSettings(QObject* parent)
    : BaseSettings({Path, TrustedCertsPath, ScuPrivateKeyPath, ScuPublicCertPath, ScpPrivateKeyPath, ScpPublicCertPath,
                    TlsProfile},
                   parent)
{
    setObjectName(QStringLiteral("CertSettings"));
}

CertSettings::~CertSettings() = default;

QString CertSettings::inCertsPath(const QString& fileName) const
{
    // Joins with the platform separator; with the default folder and "trusted" the result is that
    // folder followed by the separator and trusted.
    return certsPath() + QDir::separator() + fileName;
}

QString CertSettings::certsPath() const { return getString(Path, QStringLiteral("/etc/quarvine-dicom-server/cert")); }

QString CertSettings::tlsProfile() const
{
    return getString(TlsProfile, QStringLiteral("BCP195"));
}

QString CertSettings::configuredTrustedDirPath() const
{
    // The default is derived at call time from certsPath, so it follows a changed certificate
    // folder until a trusted path of its own is stored.
    return getString(TrustedCertsPath, inCertsPath(QStringLiteral("trusted")));
}

QString CertSettings::certTrustedDirPath() const
{
    const QString path = configuredTrustedDirPath();
    if (QDir(path).exists())
        return path;
    // mkpath also creates missing parent folders. When it fails, the caller gets an empty text,
    // which getTrustedCertificates treats as no folder.
    if (QDir().mkpath(path))
        return path;
    Log::error(QStringLiteral("Dir cannot be created:") + path);
    return QString(QLatin1String(""));
}

QString CertSettings::certClientPrivatePath() const
{
    return getString(ScuPrivateKeyPath, inCertsPath(QStringLiteral("client_private.key")));
}
QString CertSettings::certClientPublicPath() const
{
    return getString(ScuPublicCertPath, inCertsPath(QStringLiteral("client_public.crt")));
}
QString CertSettings::certServerPrivatePath() const
{
    return getString(ScpPrivateKeyPath, inCertsPath(QStringLiteral("server_private.key")));
}
QString CertSettings::certServerPublicPath() const
{
    return getString(ScpPublicCertPath, inCertsPath(QStringLiteral("server_public.crt")));
}

QStringList CertSettings::getTrustedCertificates() const
{
    const QString dir = certTrustedDirPath();
    QStringList files;
    // An empty path would make the iterator walk the working folder.
    if (dir.isEmpty())
        return files;
    // Only the two extensions in the folder itself match: no Subdirectories flag is given, and
    // symbolic links are skipped.
    QDirIterator it(dir, {QStringLiteral("*.cer"), QStringLiteral("*.crt")}, QDir::Files | QDir::NoSymLinks,
                    QDirIterator::NoIteratorFlags);
    while (it.hasNext())
        files << it.next();
    return files;
}

bool CertSettings::setCertsPath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    // Each setter stores its value under its own key and returns the base class's result
    // unchanged.
    return set(Path, path, connection, true);
}
bool CertSettings::setCertTrustedDirPath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    return set(TrustedCertsPath, path, connection, true);
}
bool CertSettings::setCertClientPrivatePath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    return set(ScuPrivateKeyPath, path, connection, true);
}
bool CertSettings::setCertClientPublicPath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    return set(ScuPublicCertPath, path, connection, true);
}
bool CertSettings::setCertServerPrivatePath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    return set(ScpPrivateKeyPath, path, connection, true);
}
bool CertSettings::setCertServerPublicPath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    return set(ScpPublicCertPath, path, connection, true);
}
