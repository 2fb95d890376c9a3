/*
 * Does the file work of the administration routes. resolveUnder confines a path to a root folder
 * by comparing canonical forms. isPlainFileName screens single names before they are joined to a
 * folder. replaceFile writes a whole file through QSaveFile after keeping a backup.
 */
#include "admin/AdminFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace AdminFiles {

QString resolveUnder(const QString& path, const QString& root)
{
    if (path.isEmpty() || root.isEmpty() || path.contains(QChar(0)))
        return QString();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return QString();
    const QFileInfo target(path);
    QString canonical = target.canonicalFilePath();
    if (canonical.isEmpty()) {
        const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
        const QString name = target.fileName();
        if (folder.isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return QString();
        canonical = folder + QLatin1Char('/') + name;
    }
    // The trailing slash stops a sibling such as "/data/certs2/a" from passing for root
    // "/data/certs", and it makes the root itself fail. A path "/data/certs/../keys/a" resolves to
    // "/data/keys/a" and is refused.
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonical.startsWith(prefix) ? canonical : QString();
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool replaceFile(const QString& path, const QByteArray& content, QString& error)
{
    const QString backup = path + QStringLiteral(".bak");
    if (QFileInfo(path).isFile() && !QFileInfo::exists(backup))
        QFile::copy(path, backup);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (file.write(content) != content.size()) {
        error = file.errorString();
        // cancelWriting discards the temporary file, so a short write leaves the old file
        // untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace AdminFiles
