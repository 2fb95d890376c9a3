#include "core/DiskUtils.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <sys/statvfs.h>

quint64 DiskUtils::getFreeDiskSpaceInMegaBytes(const QString& path)
{
    const QString unixPath = QString(path).replace('\\', '/');
    struct statvfs info {};
    if (statvfs(QFile::encodeName(unixPath).constData(), &info) != 0)
        return 0;
    return (static_cast<quint64>(info.f_bsize) * static_cast<quint64>(info.f_bavail)) >> 20;
}

bool DiskUtils::moveFile(const QString& source, const QString& target)
{
    if (!QFileInfo::exists(source))
        return false;
    // rename(2) replaces the target atomically on the same file system.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;

    // Across file systems: copy beside the target under a fresh name, then
    // rename over it, and only then delete the source. The existing target
    // stays untouched until the new file is complete.
    const QFileInfo targetInfo(target);
    const QString temporary = targetInfo.absoluteDir().absoluteFilePath(
        QStringLiteral(".moving-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QFile::copy(source, temporary))
        return false;
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    QFile::remove(source);
    return true;
}

bool DiskUtils::clearDir(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (!removeDirUpTo(entry.absoluteFilePath(), dir.absolutePath()))
                return false;
        } else if (!QFile::remove(entry.absoluteFilePath())) {
            return false;
        }
    }
    return true;
}

bool DiskUtils::removeDir(const QString& path)
{
    QDir dir(path);
    if (!QDir().rmdir(dir.absolutePath()))
        return false;
    while (dir.cdUp()) {
        if (dir.isRoot() || !QDir().rmdir(dir.absolutePath()))
            break;
    }
    return true;
}

bool DiskUtils::removeDirUpTo(const QString& path, const QString& root)
{
    const QString rootPath = QDir::cleanPath(QDir(root).absolutePath());
    QDir dir(QDir::cleanPath(QDir(path).absolutePath()));
    if (dir.absolutePath() == rootPath || !isPathUnder(dir.absolutePath(), rootPath))
        return false;
    if (!QDir().rmdir(dir.absolutePath()))
        return false;
    while (dir.cdUp()) {
        const QString current = QDir::cleanPath(dir.absolutePath());
        if (current == rootPath || !isPathUnder(current, rootPath) || !QDir().rmdir(current))
            break;
    }
    return true;
}

bool DiskUtils::removeFile(const QString& path)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        Log::debug(QStringLiteral("Remove file: File ") + path + QStringLiteral(" doesn't exist"));
        return true;
    }
    if (!QFile::remove(path)) {
        Log::error(QStringLiteral("Remove file ") + path
                   + QStringLiteral(" error! Permission denied or file locked by another process."));
        return false;
    }
    Log::trace(QStringLiteral("Remove file ") + path + QStringLiteral(" is done!"));
    return true;
}

QString DiskUtils::replaceInvalidCharacters(const QString& text)
{
    static const QHash<QChar, QString> table = {
        {':', QStringLiteral("-")},     {' ', QStringLiteral("_")},     {'>', QStringLiteral("[gt]")},
        {'<', QStringLiteral("[lt]")},  {'?', QStringLiteral("[qs]")},  {'*', QStringLiteral("[as]")},
        {'|', QStringLiteral("[vb]")},  {'"', QStringLiteral("[qt]")},
    };
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const auto it = table.constFind(c);
        if (it == table.constEnd())
            result += c;
        else
            result += it.value();
    }
    return result;
}

QString DiskUtils::safePathComponent(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : replaceInvalidCharacters(text)) {
        if (c == '/' || c == '\\')
            result += '_';
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            result += '_';
        else
            result += c;
    }
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        result = QString(result).replace('.', '_').prepend('_');
    return result;
}

bool DiskUtils::isPathUnder(const QString& path, const QString& root)
{
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString cleanPath = QDir::cleanPath(QDir(path).absolutePath());
    if (cleanPath == cleanRoot)
        return true;
    const QString prefix = cleanRoot.endsWith('/') ? cleanRoot : cleanRoot + '/';
    return cleanPath.startsWith(prefix);
}
