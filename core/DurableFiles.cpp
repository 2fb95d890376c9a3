#include "core/DurableFiles.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Held while folders are made and their parents flushed, and while a store
// looks whether its folder exists: a folder of this process is seen only
// once its entry is durable.
std::mutex g_foldersLock;

QString reason() { return QString::fromLocal8Bit(::strerror(errno)); }

// fdatasync or fsync of what `path` names, opened read-only (enough for
// both on Linux). EINTR cannot interrupt either on a local file system.
bool flush(const QString& path, int flags, bool dataOnly, const char* what)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    bool flushed = fd >= 0 && (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
    if (!flushed)
        Log::error(QStringLiteral("Cannot flush the %1 %2 to the disk: %3").arg(QLatin1String(what), path, reason()));
    if (fd >= 0)
        ::close(fd);
    return flushed;
}

bool isFolder(const QByteArray& path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool DurableFiles::flushing()
{
    static const bool on = qEnvironmentVariable("QUARVINE_FILE_FLUSH").compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
    return on;
}

bool DurableFiles::flushData(const QString& path)
{
    return !flushing() || flush(path, 0, true, "file");
}

void DurableFiles::startWriteback(int fd)
{
    if (flushing() && fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool DurableFiles::flushFolder(const QString& path)
{
    return !flushing() || flush(path, O_DIRECTORY, false, "folder");
}

bool DurableFiles::makeFolders(const QString& folder)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    std::lock_guard<std::mutex> lock(g_foldersLock);
    if (isFolder(QFile::encodeName(clean)))
        return true;

    // The folders to make, innermost first, up to the first that exists.
    QStringList missing;
    QString at = clean;
    while (!isFolder(QFile::encodeName(at))) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& path : qAsConst(missing)) {
        // Another process may make it meanwhile; its entry is flushed below
        // all the same.
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
            Log::error(QStringLiteral("Cannot create the folder %1: %2").arg(path, reason()));
            return false;
        }
    }
    for (const QString& path : qAsConst(missing)) {
        if (!flushFolder(QFileInfo(path).path()))
            return false;
    }
    return true;
}
