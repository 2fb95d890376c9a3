/*
 * Holds the connection settings of the regional PACS, a single DICOM peer, and turns them into an
 * AETitle. Getters read stored values with fixed fallbacks. regionalAeTitle gathers them and gets
 * the certificate from getRegionalCertificate, which reads the file only from the folders that
 * CertSettings names and keeps the bytes after the first good read. The AS_IT_IS marker is stored
 * as an empty string and read back as an empty QString.
 */
#include "settings/RegionalPacsSettings.h"

#include "settings/CertSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsPaths.h"

#include <QFile>

using namespace SettingsKeys::RegionalPacs;

RegionalPacsSettings::RegionalPacsSettings(QObject* parent)
    : BaseSettings({Enabled, ExtSearch, PrefTransSyntax, StorCom, StorageCommitmentInterval, DcmConnectionTimeout,
                    TcpConnectionTimeout, UploadTimeout, AssociationTimeout, Cert, AeTitle, Address, Port,
                    SecuredConnection, RefusalRetryDelays, RefusalAttempts},
                   parent)
{
    setObjectName(QStringLiteral("RegionalPacsSettings"));
}

RegionalPacsSettings::~RegionalPacsSettings() = default;

bool RegionalPacsSettings::regionalEnabled() const { return getBool(Enabled, false); }
bool RegionalPacsSettings::regionalExtSearch() const { return getBool(ExtSearch, false); }

QString RegionalPacsSettings::regionalPrefTransSyntax() const
{
    const QString value = getString(PrefTransSyntax, QString(QLatin1String("")));
    // Both an empty value and AS_IT_IS read as an empty QString.
    return value == AS_IT_IS ? QString() : value;
}

bool RegionalPacsSettings::regionalStorCom() const { return getBool(StorCom, false); }
// The interval and the timeouts below are in milliseconds, as their setters' parameter names say;
// 30000 is 30 seconds.
int RegionalPacsSettings::regionalStorComTimeInterval() const { return getInt(StorageCommitmentInterval, 60000); }
int RegionalPacsSettings::regionalDcmConnTimeout() const { return getInt(DcmConnectionTimeout, 30000); }
int RegionalPacsSettings::regionalTcpConnTimeout() const { return getInt(TcpConnectionTimeout, 10000); }
int RegionalPacsSettings::regionalUploadTimeout() const { return getInt(UploadTimeout, 15000); }
int RegionalPacsSettings::regionalAssocLifetime() const { return 120000; }

QVector<int> RegionalPacsSettings::refusalRetryDelays() const
{
    // The fallback list is 60, 300 and 1800.
    return getPositiveInts(RefusalRetryDelays, {60, 300, 1800});
}

// Clamped to at least 1, so a stored 0 or -5 reads as 1.
int RegionalPacsSettings::refusalAttempts() const { return qMax(1, getInt(RefusalAttempts, 10)); }
QString RegionalPacsSettings::getRegionalCertificateFilePath() const
{
    return getString(Cert, QString(QLatin1String("")));
}
QString RegionalPacsSettings::aeTitle() const { return getString(AeTitle, QStringLiteral("AE_DEFAULT")); }
QString RegionalPacsSettings::address() const { return getString(Address, QStringLiteral("127.0.0.1")); }
int RegionalPacsSettings::port() const { return getInt(Port, 3000); }
bool RegionalPacsSettings::securedConnection() const { return getBool(SecuredConnection, false); }

// Built fresh on each call from the current settings; only the certificate bytes are held between
// calls.
AETitle RegionalPacsSettings::regionalAeTitle() const
{
    AETitle title;
    title.aeTitle = aeTitle();
    title.address = address();
    title.port = port();
    title.useTlsPort = securedConnection();
    title.preferredTransferSyntax = regionalPrefTransSyntax();
    title.rights = AETitle::RightFind | AETitle::RightGetMove | AETitle::RightStore;
    title.type = DICOM_PEER;
    // The certificate travels as bytes in the title, not by file name, so the file name is left
    // empty.
    title.certificateFileName = QString(QLatin1String(""));
    title.id = -1;
    title.certificate = getRegionalCertificate();
    return title;
}

// A path counts as allowed when it lies under the certificate folder or the configured trusted
// folder of CertSettings.
bool RegionalPacsSettings::isAllowedCertificatePath(const QString& path)
{
    const CertSettings* cert = CertSettings::instance();
    return SettingsPaths::isUnderFolder(path, cert->certsPath())
        || SettingsPaths::isUnderFolder(path, cert->configuredTrustedDirPath());
}

QByteArray RegionalPacsSettings::getRegionalCertificate() const
{
    std::lock_guard<std::mutex> locker(m_certificateMutex);
    // Once a read returns bytes, they are returned from memory on every later call. An empty file
    // stores nothing and is read again next time.
    if (!m_certificate.isEmpty())
        return m_certificate;
    const QString path = getRegionalCertificateFilePath();
    // A missing path or file gives empty bytes with no log entry; a path outside the allowed
    // folders is logged and not opened.
    if (path.isEmpty() || !QFile::exists(path))
        return QByteArray();
    if (!isAllowedCertificatePath(path)) {
        LOG_WARN(LogRanks::root, -1) << "Regional certificate path is outside the certificate folders, not read: "
                                     << path;
        return QByteArray();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    m_certificate = file.readAll();
    return m_certificate;
}

// Fails and keeps the stored path when no path is stored, the path is outside the allowed folders
// or the file cannot be deleted. The path is cleared only after the file is gone.
bool RegionalPacsSettings::removeRegionalCert(QSharedPointer<SqlConnection> connection)
{
    const QString path = getRegionalCertificateFilePath();
    if (path.isEmpty())
        return false;
    if (!isAllowedCertificatePath(path) || !QFile::remove(path)) {
        LOG_WARN(LogRanks::root, -1) << "Cannot remove regional cert file:" << path;
        return false;
    }
    return setRegionalCertificateFilePath(QString(QLatin1String("")), connection);
}

bool RegionalPacsSettings::setRegionalEnabled(bool enabled, QSharedPointer<SqlConnection> connection)
{
    return set(Enabled, enabled, connection, true);
}
bool RegionalPacsSettings::setRegionalExtSearch(bool enabled, QSharedPointer<SqlConnection> connection)
{
    return set(ExtSearch, enabled, connection, true);
}
bool RegionalPacsSettings::setRegionalPrefTransSyntax(const QString& transferSyntax,
                                                      QSharedPointer<SqlConnection> connection)
{
    // AS_IT_IS is stored as an empty string, which regionalPrefTransSyntax reads back as an empty
    // QString.
    const QString value = transferSyntax == AS_IT_IS ? QString(QLatin1String("")) : transferSyntax;
    return set(PrefTransSyntax, value, connection, true);
}
bool RegionalPacsSettings::setRegionalStorCom(bool enabled, QSharedPointer<SqlConnection> connection)
{
    return set(StorCom, enabled, connection, true);
}
bool RegionalPacsSettings::setRegionalStorComTimeInterval(int ms, QSharedPointer<SqlConnection> connection)
{
    return set(StorageCommitmentInterval, ms, connection, true);
}
bool RegionalPacsSettings::setRegionalDcmConnTimeout(int ms, QSharedPointer<SqlConnection> connection)
{
    return set(DcmConnectionTimeout, ms, connection, true);
}
bool RegionalPacsSettings::setRegionalTcpConnTimeout(int ms, QSharedPointer<SqlConnection> connection)
{
    return set(TcpConnectionTimeout, ms, connection, true);
}
bool RegionalPacsSettings::setRegionalUploadTimeout(int ms, QSharedPointer<SqlConnection> connection)
{
    return set(UploadTimeout, ms, connection, true);
}
bool RegionalPacsSettings::setRegionalAssocLifetime(int, QSharedPointer<SqlConnection>)
{
    return true;
}
bool RegionalPacsSettings::setRegionalCertificateFilePath(const QString& path, QSharedPointer<SqlConnection> connection)
{
    return set(Cert, path, connection, true);
}
bool RegionalPacsSettings::setAeTitle(const QString& aeTitle, QSharedPointer<SqlConnection> connection)
{
    return set(AeTitle, aeTitle, connection, true);
}
bool RegionalPacsSettings::setAddress(const QString& address, QSharedPointer<SqlConnection> connection)
{
    return set(Address, address, connection, true);
}
bool RegionalPacsSettings::setPort(int port, QSharedPointer<SqlConnection> connection)
{
    return set(Port, port, connection, true);
}
bool RegionalPacsSettings::setSecuredConnection(bool secured, QSharedPointer<SqlConnection> connection)
{
    return set(SecuredConnection, secured, connection, true);
}
