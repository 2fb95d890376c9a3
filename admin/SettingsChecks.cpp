/*
 * Checks proposed setting values before they are stored, and reports the first problem as text; an
 * empty text means there is none. The port checks build the listening ports from the running
 * settings, put the proposed changes on top of them with withChanges, and compare the result with
 * the list as it stands. configurationProblem runs that port check first, and checks the temporary
 * folder only when the ports pass. makeNewTemporaryFolder follows a stored change: it creates the
 * folder with the marker file that lets temporaryFolderProblem accept that folder again later. The
 * remaining checks match single values against patterns or lists.
 */
#include "admin/SettingsChecks.h"

#include "core/Log.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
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
// DICOM's registered port. It is the only port below 1024 that listListeningPortsProblem lets a
// DICOM service take.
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
    // The secure UPS port is read through the generic getter. When its stored value is empty as
    // text, the port stays out of the list and so out of every port check.
    if (!secureUpsPort.toString().isEmpty())
        ports.append({ServiceSecUpsPort, ServiceSecUpsEnable, secureUpsPort.toInt(),
                      services->get(ServiceSecUpsEnable).toBool()});
    return ports;
}

QVector<ListeningPort> withChanges(QVector<ListeningPort> ports, const QVariantHash& changes)
{
    // The ports arrive by value, so the caller's list stays as it was and can serve as `before`.
    // An entry with no enable key never looks one up, so it keeps counting as listening.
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
    // Each enabled port is compared only with the enabled ports before it, so a clash is reported
    // once, naming the earlier key first. Disabled ports may share numbers.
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
        // A port counts as unchanged only when `before` has the same key with the same number and
        // was already enabled. Example: an administration port already on 80 passes, but moving
        // any port to 80 is refused.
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
    // Trimmed and cleaned first, so "/data/x/../tmp/" compares equal to "/data/tmp". The messages
    // still show the text as given.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder.trimmed()));
    if (QDir::isRelativePath(clean))
        return QStringLiteral("%1 is not an absolute path").arg(folder);
    if (!current.isEmpty() && clean == QDir::cleanPath(QDir::fromNativeSeparators(current)))
        return QString();
    const QFileInfo info(clean);
    // A folder that does not exist yet passes. makeNewTemporaryFolder creates it, with its marker,
    // once the change is stored.
    if (!info.exists())
        return QString();
    if (!info.isDir() || info.isSymLink())
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (QDir(clean).exists(ServicesSettings::temporaryFolderMarker()))
        return QString();
    // Even an empty folder may be someone else's, who puts files in it later.
    return QStringLiteral("%1 is not the server's (it holds no %2): the server empties its temporary folder, so it "
                          "must be a new folder or one the server made")
        .arg(folder, ServicesSettings::temporaryFolderMarker());
}

QString configurationProblem(const QVariantHash& changes)
{
    const QVector<ListeningPort> ports = listeningPorts();
    // Only the first problem is returned: the folder is checked only when the ports pass.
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
    // Nothing is made when the path already exists, even without the marker.
    // temporaryFolderProblem refused such a folder before the change was stored.
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QFile marker(QDir(path).filePath(ServicesSettings::temporaryFolderMarker()));
    // The marker is created empty by opening it for writing, and the QFile closes it when it goes
    // out of scope. A failure is only logged, because the change is already stored.
    if (!QDir().mkpath(path) || !marker.open(QIODevice::WriteOnly))
        Log::warning(QStringLiteral("The temporary folder %1 cannot be made: %2").arg(path, marker.errorString()),
                     LogRanks::http);
}

QString webLoginProblem(const QString& login)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9@._-]{2,31}$"));
    if (pattern.match(login).hasMatch())
        return QString();
    return QStringLiteral("The login must be 2 to 31 letters, digits or the characters @ . _ -");
}

QString webPasswordProblem(const QString& password)
{
    // Each lookahead demands one character of its class somewhere in the text. The main class then
    // limits the length to 8..32 and the characters to that set, so a space fails. Example:
    // "Abcdef1!" passes, but "abcdef1!" has no upper-case letter.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?=.*[a-z])(?=.*[A-Z])(?=.*\\d)(?=.*[!@#$%^&*()_+\\-=\\[\\]{};':\"\\\\|,.<>\\/?~`])"
        "[a-zA-Z0-9!@#$%^&*()_+\\-=\\[\\]{};':\"\\\\|,.<>\\/?~`]{8,32}$"));
    if (pattern.match(password).hasMatch())
        return QString();
    return QStringLiteral("The password must be 8 to 32 characters with a lower-case and an upper-case letter, a "
                          "digit and a punctuation character");
}

QString trustedProxiesProblem(const QString& list)
{
    for (const QString& entry : HttpServiceSettings::listSetting(list)) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
        if (!subnet.first.isNull() && subnet.second == 0)
            return QStringLiteral("%1 would trust every address to name the client").arg(entry);
    }
    return QString();
}

QString corsOriginsProblem(const QString& list)
{
    // Only an entry that is exactly "*" is refused; the other origins are not checked here.
    if (HttpServiceSettings::listSetting(list).contains(QStringLiteral("*")))
        return QStringLiteral("* would let every web site read the answers: name the origins");
    return QString();
}

} // namespace Common
