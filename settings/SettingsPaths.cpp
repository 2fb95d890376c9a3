/*
 * Decides containment on resolved absolute paths. resolved() follows symbolic links in whatever
 * part of a path exists, and isUnderFolder() compares the results as strings against the folder
 * with a trailing '/'.
 */
#include "settings/SettingsPaths.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Canonical where the path exists; otherwise the canonical form of its
// nearest existing parent with the rest appended.
QString resolved(const QString& path)
{
    QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (info.exists())
        return info.canonicalFilePath();
    QString rest = info.fileName();
    QFileInfo parent(info.absolutePath());
    // Climbs to an existing ancestor or the root, moving each missing name into rest: for /a/b/c
    // with only /a existing, the result is canonical /a followed by b/c.
    while (!parent.exists() && !parent.isRoot()) {
        rest = parent.fileName() + QLatin1Char('/') + rest;
        parent = QFileInfo(parent.absolutePath());
    }
    const QString base = parent.exists() ? parent.canonicalFilePath() : parent.absoluteFilePath();
    return QDir::cleanPath(base + QLatin1Char('/') + rest);
}
} // namespace

bool SettingsPaths::isUnderFolder(const QString& path, const QString& folder)
{
    if (path.trimmed().isEmpty() || folder.trimmed().isEmpty())
        return false;
    const QString root = resolved(folder);
    const QString target = resolved(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return target.startsWith(prefix) && target.size() > prefix.size();
}
