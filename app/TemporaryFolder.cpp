#include "app/TemporaryFolder.h"

#include "core/DiskUtils.h"
#include "settings/Validator.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The folder as the file system reaches it: links in the leading components
// resolved, so that two names of one folder compare equal.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.exists() ? info.canonicalFilePath() : QString();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool overlaps(const QString& a, const QString& b)
{
    return DiskUtils::isPathUnder(a, b) || DiskUtils::isPathUnder(b, a);
}

// True, with `reason` set, when `path` overlaps one of `folders`, a `kind`
// folder; blank entries name no folder.
bool sharesFilesWith(const QString& path, const QStringList& folders, const QString& kind, QString& reason)
{
    for (const QString& folder : folders) {
        if (!folder.trimmed().isEmpty() && overlaps(path, resolved(folder))) {
            reason = QStringLiteral("it shares files with the %1 folder \"%2\"").arg(kind, folder);
            return true;
        }
    }
    return false;
}

} // namespace

TemporaryFolder::Outcome TemporaryFolder::prepare(const QString& folder, bool isDefault,
                                                  const QStringList& storageRoots, const QStringList& logFolders,
                                                  QString& reason)
{
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty()) {
        reason = QStringLiteral("no folder is named");
        return Outcome::Refused;
    }
    if (isDefault) {
        QString why;
        if (!DiskUtils::makePrivateDir(clean, why)) {
            reason = why;
            return Outcome::Refused;
        }
    } else if (QFileInfo(clean).isSymLink()) {
        reason = QStringLiteral("it is a symbolic link");
        return Outcome::Refused;
    }

    const QString path = resolved(clean);
    if (Validator::isSystemProtectedPath(path) || path == resolved(QDir::tempPath())
        || path == resolved(QDir::homePath()) || path.count(QLatin1Char('/')) < 2) {
        reason = QStringLiteral("it is a system, home or top-level folder, not a folder of its own");
        return Outcome::Refused;
    }
    if (sharesFilesWith(path, storageRoots, QStringLiteral("storage"), reason)
        || sharesFilesWith(path, logFolders, QStringLiteral("log"), reason))
        return Outcome::Refused;

    if (!DiskUtils::clearDir(clean)) {
        reason = QStringLiteral("some of its entries could not be deleted");
        return Outcome::NotEmptied;
    }
    return Outcome::Emptied;
}
