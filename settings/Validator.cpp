/*
 * Two folder checks for administrator-chosen paths. isSystemProtectedPath() matches a cleaned path
 * against a fixed list of operating system folders. validateUserPath() resolves the path, refuses
 * protected ones, then requires write access to the folder or, for a folder yet to be made, to its
 * nearest existing ancestor.
 */
#include "settings/Validator.h"

#include "core/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

bool Validator::isSystemProtectedPath(const QString& path)
{
    // Built once, on the first call; C++11 initializes function-local statics thread-safely.
    static const QStringList systemProtectedPaths = {
        QStringLiteral("/boot"),    QStringLiteral("/proc"),     QStringLiteral("/sys"),     QStringLiteral("/dev"),
        QStringLiteral("/bin"),     QStringLiteral("/sbin"),     QStringLiteral("/lib"),     QStringLiteral("/snap"),
        QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/usr/lib"), QStringLiteral("/etc"),
        QStringLiteral("/var/lib"), QStringLiteral("/root")};
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty())
        return false;
    // isRoot() catches "/", which no list entry would match as a prefix.
    if (QFileInfo(cleaned).isRoot())
        return true;
    // Whole path components only: "/library" is not inside "/lib".
    for (const QString& folder : systemProtectedPaths) {
        if (cleaned == folder || cleaned.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool Validator::validateUserPath(const QString& path, QString& error)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        error = QStringLiteral("Path cannot be empty.");
        LOG_ERROR(LogRanks::root, -1) << error;
        return false;
    }
    const QFileInfo info(trimmed);
    // An existing path is made canonical so that a symbolic link into a protected folder is
    // caught; a path that does not exist yet can only be made absolute.
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();

    if (isSystemProtectedPath(QDir::toNativeSeparators(target))) {
        error = QStringLiteral("Access to system folders is denied.");
        LOG_ERROR(LogRanks::root, -1) << error << "Path:" << target;
        return false;
    }
    const QFileInfo targetInfo(target);
    if (!targetInfo.exists()) {
        QFileInfo existing(target);
        // Climbs to the nearest existing ancestor: for /srv/a/b with only /srv present, /srv is
        // the folder checked. The root stops the climb.
        while (!existing.exists() && !existing.isRoot())
            existing = QFileInfo(existing.absolutePath());
        if (existing.isWritable())
            return true;
        error = QStringLiteral("Cannot create folder: permission denied in parent directory.");
        LOG_ERROR(LogRanks::root, -1) << error << "Target path:" << target << "Parent checked:"
                                      << existing.absolutePath();
        return false;
    }
    if (targetInfo.isDir()) {
        if (targetInfo.isWritable())
            return true;
        error = QStringLiteral("No write permissions for this folder.");
        LOG_ERROR(LogRanks::root, -1) << error << "Path:" << target;
        return false;
    }
    // Reached only for an existing path that is not a directory, such as a regular file.
    error = QStringLiteral("The specified path is not a directory.");
    LOG_ERROR(LogRanks::root, -1) << error << "Path:" << target;
    return false;
}
