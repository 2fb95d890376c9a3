#include "admin/SettingsChecks.h"

#include "core/Log.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Common {

bool isValidEmail(const QString& address)
{
    if (address.isEmpty())
        return false;
    // Function-local statics are built once, also under concurrent first calls.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    return pattern.match(address).hasMatch();
}

namespace {
const int wellKnownDicomPort = 104;
} // namespace

QVector<ListeningPort> listeningPorts()
{
    using namespace SettingsKeys::Services;
    const ServicesSettings* services = ServicesSettings::instance();
    const QVariant secureUpsPort = services->get(ServiceSecUpsPort);
    QVector<ListeningPort> ports{
        {SettingsKeys::Http::Port, QString(), int(HttpServiceSettings::instance()->httpPort()), true},
        {ServiceUnsecWadoPort, ServiceUnsecWadoEnable, int(services->serviceUnsecWadoPort()),
         services->serviceUnsecWadoEnable()},
        {ServiceUnsecStorePort, ServiceUnsecStoreEnable, services->serviceUnsecStorePort(),
         services->serviceUnsecStoreEnable()},
        {ServiceSecStorePort, ServiceSecStoreEnable, services->serviceSecStorePort(), services->serviceSecStoreEnable()},
        {ServiceUnsecMwlPort, ServiceUnsecMwlEnable, int(services->serviceUnsecMwlPort()),
         services->serviceUnsecMwlEnable()},
        {ServiceSecMwlPort, ServiceSecMwlEnable, int(services->serviceSecMwlPort()), services->serviceSecMwlEnable()},
        {ServiceUnsecUpsPort, ServiceUnsecUpsEnable, int(services->serviceUnsecUpsPort()),
         services->serviceUnsecUpsEnable()},
    };
    if (!secureUpsPort.toString().isEmpty())
        ports.append({ServiceSecUpsPort, ServiceSecUpsEnable, secureUpsPort.toInt(),
                      services->get(ServiceSecUpsEnable).toBool()});
    return ports;
}

QVector<ListeningPort> withChanges(QVector<ListeningPort> ports, const QVariantHash& changes)
{
    for (ListeningPort& port : ports) {
        const auto number = changes.constFind(port.portKey);
        if (number != changes.constEnd())
            port.port = number->toInt();
        const auto enabled = port.enabledKey.isEmpty() ? changes.constEnd() : changes.constFind(port.enabledKey);
        if (enabled != changes.constEnd())
            port.enabled = enabled->toBool();
    }
    return ports;
}

QString listeningPortsProblem(const QVector<ListeningPort>& before, const QVector<ListeningPort>& after)
{
    for (int k = 0; k < after.size(); ++k) {
        const ListeningPort& port = after[k];
        if (!port.enabled)
            continue;
        if (port.port < 1 || port.port > 65535)
            return QStringLiteral("%1: %2 is not a port from 1 to 65535").arg(port.portKey).arg(port.port);
        for (int j = 0; j < k; ++j) {
            if (after[j].enabled && after[j].port == port.port)
                return QStringLiteral("%1 and %2 would both listen on port %3")
                    .arg(after[j].portKey, port.portKey)
                    .arg(port.port);
        }
        bool unchanged = false;
        for (const ListeningPort& old : before)
            unchanged = unchanged || (old.portKey == port.portKey && old.port == port.port && old.enabled);
        // Ports below 1024 belong to the system's well-known services; of
        // them only DICOM's own serves a DICOM service.
        const bool dicomPort = port.port == wellKnownDicomPort && port.portKey.startsWith(QLatin1String("dicom/"));
        if (port.port < 1024 && !unchanged && !dicomPort)
            return QStringLiteral("%1: port %2 is a system port; choose one from 1024 to 65535")
                .arg(port.portKey)
                .arg(port.port);
    }
    return QString();
}

QString temporaryFolderProblem(const QString& folder, const QString& current)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder.trimmed()));
    if (!current.isEmpty() && clean == QDir::cleanPath(QDir::fromNativeSeparators(current)))
        return QString();
    const QFileInfo info(clean);
    if (!info.exists())
        return QString();
    if (!info.isDir() || info.isSymLink())
        return QStringLiteral("%1 is not a folder").arg(folder);
    const QDir dir(clean);
    if (dir.exists(ServicesSettings::temporaryFolderMarker()))
        return QString();
    if (!dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return QStringLiteral("%1 holds files that are not the server's: the server empties its temporary folder "
                              "at start, so it must be an empty folder or one the server made")
            .arg(folder);
    return QString();
}

QString configurationProblem(const QVariantHash& changes)
{
    const QVector<ListeningPort> ports = listeningPorts();
    QString problem = listeningPortsProblem(ports, withChanges(ports, changes));
    const auto folder = changes.constFind(SettingsKeys::Services::DicomTemporaryFolder);
    if (problem.isEmpty() && folder != changes.constEnd())
        problem = temporaryFolderProblem(folder->toString(), ServicesSettings::instance()->tmpFolder());
    return problem;
}

void makeNewTemporaryFolder(const QVariantHash& changes)
{
    const auto folder = changes.constFind(SettingsKeys::Services::DicomTemporaryFolder);
    if (folder == changes.constEnd())
        return;
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder->toString().trimmed()));
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QFile marker(QDir(path).filePath(ServicesSettings::temporaryFolderMarker()));
    if (!QDir().mkpath(path) || !marker.open(QIODevice::WriteOnly))
        Log::warning(QStringLiteral("The temporary folder %1 cannot be made: %2").arg(path, marker.errorString()),
                     LogRanks::http);
}

} // namespace Common
