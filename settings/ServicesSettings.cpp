/*
 * Implements ServicesSettings over BaseSettings. The constructor hands the base the keys this
 * group owns, each getter reads one key with a built-in default, and each setter writes one key
 * through the caller's SQL connection. Several getters raise or replace what they read, so callers
 * never see a value below a floor. The work folder joins the stored temporary folder with a
 * process-wide subfolder name that every instance shares.
 */
#include "settings/ServicesSettings.h"

#include "core/DatabaseConnectionPool.h"
#include "core/DiskUtils.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

using namespace SettingsKeys::Services;

ServicesSettings::ServicesSettings(QObject* parent)
    : BaseSettings({ServiceUnsecStoreEnable, ServiceUnsecStorePort, DicomAeTitle, AssociationFromAnyEnable,
                    CutAccessionAndStudyIdToStandard, ServiceUnsecMwlEnable, ServiceUnsecMwlPort,
                    ServiceUnsecUpsEnable, ServiceUnsecUpsPort, ServiceSecStoreEnable, ServiceSecStorePort,
                    ServiceSecMwlEnable, ServiceSecMwlPort, ServiceSecUpsEnable, ServiceSecUpsPort,
                    ServiceUnsecWadoEnable, ServiceUnsecWadoPort, DicomTemporaryFolder, FreeDiskSpaceLimit,
                    ImportAeTitle, UnassociatedPerAddress, UnassociatedTotal, WadoMaxResults, FindMaxResults,
                    DatabaseConnectionWait, RetrieveDecodeBudgetMb},
                   parent)
{
    setObjectName(QStringLiteral("ServicesSettings"));
}

ServicesSettings::~ServicesSettings() = default;

bool ServicesSettings::serviceUnsecStoreEnable() const { return getBool(ServiceUnsecStoreEnable, false); }
int ServicesSettings::serviceUnsecStorePort() const { return getInt(ServiceUnsecStorePort, 3000); }
QString ServicesSettings::serverAeTitle() const { return getString(DicomAeTitle, PACS_QUARVINE_AE_TITLE); }
bool ServicesSettings::associationFromAnyEnable() const { return getBool(AssociationFromAnyEnable, false); }
QString ServicesSettings::importAeTitle() const { return getString(ImportAeTitle, QStringLiteral("dcm_import")); }
bool ServicesSettings::setImportAeTitle(const QString& aeTitle, QSharedPointer<SqlConnection> connection)
{
    return set(ImportAeTitle, aeTitle, connection, true);
}
bool ServicesSettings::cutAccessionAndStudyIdToStandard() const
{
    return getBool(CutAccessionAndStudyIdToStandard, false);
}
bool ServicesSettings::serviceUnsecMwlEnable() const { return getBool(ServiceUnsecMwlEnable, false); }
// The MWL, UPS and WADO ports are read with getUInt and the store ports with getInt, although
// every port setter writes an int.
unsigned int ServicesSettings::serviceUnsecMwlPort() const { return getUInt(ServiceUnsecMwlPort, 3001); }
bool ServicesSettings::serviceUnsecUpsEnable() const { return getBool(ServiceUnsecUpsEnable, false); }
unsigned int ServicesSettings::serviceUnsecUpsPort() const { return getUInt(ServiceUnsecUpsPort, 3002); }
bool ServicesSettings::serviceSecStoreEnable() const { return getBool(ServiceSecStoreEnable, false); }
int ServicesSettings::serviceSecStorePort() const { return getInt(ServiceSecStorePort, 3100); }
bool ServicesSettings::serviceSecMwlEnable() const { return getBool(ServiceSecMwlEnable, false); }
unsigned int ServicesSettings::serviceSecMwlPort() const { return getUInt(ServiceSecMwlPort, 3101); }
bool ServicesSettings::serviceUnsecWadoEnable() const { return getBool(ServiceUnsecWadoEnable, false); }
unsigned int ServicesSettings::serviceUnsecWadoPort() const { return getUInt(ServiceUnsecWadoPort, 8010); }

QString ServicesSettings::temporaryFolderMarker() { return QStringLiteral(".quarvine-temporary-folder"); }

// std::max keeps a stored 0 or negative from cutting all results: a stored -5 reads as 1, and so
// does 0.
int ServicesSettings::wadoMaxResults() const { return std::max(1, getInt(WadoMaxResults, 1000)); }

int ServicesSettings::findMaxResults() const { return std::max(1, getInt(FindMaxResults, 5000)); }
int ServicesSettings::retrieveDecodeBudgetMb() const { return getInt(RetrieveDecodeBudgetMb, 0); }

QString ServicesSettings::tmpFolder() const
{
    // defaultTmpFolder() is evaluated on every call as the argument, even when a folder is stored.
    return getString(DicomTemporaryFolder, defaultTmpFolder());
}

namespace {
// The name lives in a function-local static rather than a member, so every instance and the static
// setter share it. The initial empty name means no subfolder.
QString& workSubfolder()
{
    static QString name;
    return name;
}
} // namespace

void ServicesSettings::setWorkSubfolder(const QString& name)
{
    workSubfolder() = name;
}

QString ServicesSettings::workFolder() const
{
    const QString folder = tmpFolder();
    // cleanPath also turns native separators into '/'. For example, "C:\Temp\app" with the
    // subfolder "w1" gives "C:/Temp/app/w1", while without a subfolder the stored text comes back
    // untouched.
    return workSubfolder().isEmpty() ? folder : QDir::cleanPath(folder + QLatin1Char('/') + workSubfolder());
}

QString ServicesSettings::readyWorkFolder(QString& whyNot) const
{
    const QString folder = tmpFolder();
    // Only the default folder is made private, because it lies in the shared temporary root; a
    // stored folder is merely created below. The test compares exact text, so a stored path that
    // differs from the default only in separators or a trailing slash is not treated as the
    // default. On failure, whyNot comes from makePrivateDir.
    if (folder == defaultTmpFolder() && !DiskUtils::makePrivateDir(folder, whyNot))
        return QString();
    const QString work = workFolder();
    // mkpath also makes every missing parent, so a missing stored folder and its subfolder are
    // made in one step.
    if (!QDir(work).exists() && !QDir().mkpath(work)) {
        whyNot = QStringLiteral("the folder cannot be made");
        return QString();
    }
    return work;
}

QString ServicesSettings::defaultTmpFolder()
{
    // For example, a temporary path "/tmp" and an application named "server" give "/tmp/server",
    // in the platform's native separators.
    return QDir::toNativeSeparators(QDir::tempPath() + QLatin1Char('/') + qAppName());
}

int ServicesSettings::unassociatedPerAddress() const
{
    const int limit = getInt(UnassociatedPerAddress, 16);
    // A stored 0 reads as 16 and a stored 5 stays 5, so a cap cannot be switched off.
    return limit <= 0 ? 16 : limit;
}

int ServicesSettings::unassociatedTotal() const
{
    const int limit = getInt(UnassociatedTotal, 128);
    return limit <= 0 ? 128 : limit;
}

int ServicesSettings::databaseConnectionWaitMs() const
{
    const int wait = getInt(DatabaseConnectionWait, DatabaseConnectionPool::defaultWaitLimitMs);
    // The test is < 0, not <= 0 as for the caps above, so a stored 0 survives and means no wait.
    return wait < 0 ? DatabaseConnectionPool::defaultWaitLimitMs : wait;
}

int ServicesSettings::freeDiskSpaceLimit() const
{
    const int limit = getInt(FreeDiskSpaceLimit, 2048);
    // The setter below stores any int as given, but a stored 0 or -1 still reads as 2048 here.
    return limit <= 0 ? 2048 : limit;
}

bool ServicesSettings::setServiceUnsecStoreEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecStoreEnable, enable, connection, true);
}
// The unsigned short type bounds the port to 0–65535 and nothing else checks it, so 0 is stored as
// given. The same holds for each port setter below.
bool ServicesSettings::setServiceUnsecStorePort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecStorePort, int(port), connection, true);
}
bool ServicesSettings::setServerAeTitle(const QString& aeTitle, QSharedPointer<SqlConnection> connection)
{
    return set(DicomAeTitle, aeTitle, connection, true);
}
bool ServicesSettings::setAssociationFromAnyEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(AssociationFromAnyEnable, enable, connection, true);
}
bool ServicesSettings::setCutAccessionAndStudyIdToStandard(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(CutAccessionAndStudyIdToStandard, enable, connection, true);
}
bool ServicesSettings::setServiceUnsecMwlEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecMwlEnable, enable, connection, true);
}
bool ServicesSettings::setServiceUnsecMwlPort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecMwlPort, int(port), connection, true);
}
bool ServicesSettings::setServiceUnsecUpsEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecUpsEnable, enable, connection, true);
}
bool ServicesSettings::setServiceUnsecUpsPort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecUpsPort, int(port), connection, true);
}
bool ServicesSettings::setServiceSecStoreEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceSecStoreEnable, enable, connection, true);
}
bool ServicesSettings::setServiceSecStorePort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceSecStorePort, int(port), connection, true);
}
bool ServicesSettings::setServiceSecMwlEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceSecMwlEnable, enable, connection, true);
}
bool ServicesSettings::setServiceSecMwlPort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceSecMwlPort, int(port), connection, true);
}
bool ServicesSettings::setServiceUnsecWadoEnable(bool enable, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecWadoEnable, enable, connection, true);
}
bool ServicesSettings::setServiceUnsecWadoPort(unsigned short port, QSharedPointer<SqlConnection> connection)
{
    return set(ServiceUnsecWadoPort, int(port), connection, true);
}
bool ServicesSettings::setTmpFolder(const QString& folder, QSharedPointer<SqlConnection> connection)
{
    // The folder is stored as given, without checking that it exists or holds the marker file.
    return set(DicomTemporaryFolder, folder, connection, true);
}
bool ServicesSettings::setFreeDiskSpaceLimit(int megabytes, QSharedPointer<SqlConnection> connection)
{
    return set(FreeDiskSpaceLimit, megabytes, connection, true);
}
