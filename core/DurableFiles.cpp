#include "core/DurableFiles.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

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

// The flushes of each folder, one at a time. A flush carries every entry
// made in the folder before it began, so stores that rename files into one
// folder at once share one: a caller waits for the flush that begins after
// it came (starting it itself when none runs), and needs no flush of its own.
struct FolderFlushes
{
    struct Folder
    {
        // Flushes begun and ended, counted from 1; the last one that failed.
        quint64 begun = 0;
        quint64 ended = 0;
        quint64 lastFailed = 0;
        bool running = false;
        int callers = 0;
    };
    std::mutex lock;
    std::condition_variable ended;
    std::unordered_map<std::string, Folder> folders;
};

FolderFlushes& folderFlushes()
{
    static FolderFlushes flushes;
    return flushes;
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
    if (!flushing())
        return true;
    FolderFlushes& flushes = folderFlushes();
    const std::string key = QFile::encodeName(path).toStdString();
    std::unique_lock<std::mutex> lock(flushes.lock);
    FolderFlushes::Folder& folder = flushes.folders[key];
    ++folder.callers;
    // The first flush to begin from now on carries this caller's entries;
    // one that runs already may have begun before they were made.
    const quint64 needed = folder.begun + 1;
    while (folder.ended < needed) {
        if (folder.running) {
            flushes.ended.wait(lock);
            continue;
        }
        folder.running = true;
        const quint64 mine = ++folder.begun;
        lock.unlock();
        const bool flushed = flush(path, O_DIRECTORY, false, "folder");
        lock.lock();
        folder.running = false;
        folder.ended = mine;
        if (!flushed)
            folder.lastFailed = mine;
        flushes.ended.notify_all();
    }
    // A failure of the flush that carried this caller's entries, or of one
    // after it, counts as its own.
    const bool flushed = folder.lastFailed < needed;
    if (--folder.callers == 0 && !folder.running)
        flushes.folders.erase(key);
    return flushed;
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
