#include "core/DiskUtils.h"

#include "core/DurableFiles.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Empties the folder open at `dirFd`. Every entry is reached relative to its
// folder's descriptor and sub-folders are opened without following links, so
// nothing renamed or planted meanwhile can lead the deletion outside.
bool clearOpenDir(int dirFd)
{
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);

    for (const QByteArray& name : names) {
        struct stat info {};
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            const int subFd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subFd < 0)
                return false;
            const bool cleared = clearOpenDir(subFd);
            ::close(subFd);
            if (!cleared || ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0)
                return false;
        } else if (::unlinkat(dirFd, name.constData(), 0) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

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
    // stays untouched until the new file is complete, on the disk too.
    const QFileInfo targetInfo(target);
    const QString temporary = targetInfo.absoluteDir().absoluteFilePath(
        QStringLiteral(".moving-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QFile::copy(source, temporary))
        return false;
    if (!DurableFiles::flushData(temporary)
        || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    QFile::remove(source);
    return true;
}

bool DiskUtils::moveFileUnlessTaken(const QString& source, const QString& target, bool& existed)
{
    existed = false;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        existed = true;
        return false;
    }
    // A file system without the flag (EINVAL), or another one (EXDEV): a hard
    // link never replaces its target either. Across file systems the copy is
    // made beside the target first.
    QString linked = source;
    if (errno == EXDEV) {
        linked = QFileInfo(target).absoluteDir().absoluteFilePath(
            QStringLiteral(".moving-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!QFile::copy(source, linked))
            return false;
    } else if (errno != EINVAL) {
        return false;
    }
    const bool placed = ::link(QFile::encodeName(linked).constData(), to.constData()) == 0;
    existed = !placed && errno == EEXIST;
    if (linked != source)
        QFile::remove(linked);
    if (placed)
        QFile::remove(source);
    return placed;
}

bool DiskUtils::clearDir(const QString& path)
{
    // O_NOFOLLOW: a link planted at the folder's own name must not lead the
    // deletion into another folder. A trailing slash would make the kernel
    // resolve the link all the same, hence the clean path.
    const int fd = ::open(QFile::encodeName(QDir::cleanPath(path)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool cleared = clearOpenDir(fd);
    ::close(fd);
    return cleared;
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

bool DiskUtils::makePrivateDir(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("it cannot be created (%1)").arg(QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    // Whoever made it, check what is there now through one descriptor, so
    // the checks and the change of rights apply to the same folder.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        struct stat info {};
        if (::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            error = QStringLiteral("it is a symbolic link");
        else if (reason == ENOTDIR)
            error = QStringLiteral("it is not a folder");
        else
            error = QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(::strerror(reason)));
        return false;
    }
    struct stat info {};
    bool usable = false;
    if (::fstat(fd, &info) != 0)
        error = QStringLiteral("it cannot be examined (%1)").arg(QString::fromLocal8Bit(::strerror(errno)));
    else if (info.st_uid != ::geteuid())
        error = QStringLiteral("it is owned by user id %1, not by the server's user id %2")
                    .arg(info.st_uid)
                    .arg(::geteuid());
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        error = QStringLiteral("its rights cannot be narrowed to 0700 (%1)")
                    .arg(QString::fromLocal8Bit(::strerror(errno)));
    else
        usable = true;
    ::close(fd);
    return usable;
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
