/*
 * Runs the deletion the constructors set up. Each listed file is removed, and a path that resists
 * removal is stored through UnremovedPathsDAO. Folders the files leave behind are then pruned up
 * to the root. In the single-directory form, the directory itself is removed last.
 */
#include "admin/DeleteFilesThread.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/archive/UnremovedPathsDAO.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

DeleteFilesThread::DeleteFilesThread(QStringList files, QString root)
    : m_files(std::move(files))
    , m_directory(std::move(root))
    , m_removeDirectory(false)
{
}

DeleteFilesThread::DeleteFilesThread(QString directory)
    : m_directory(std::move(directory))
    , m_removeDirectory(true)
{
}

void DeleteFilesThread::run()
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : m_files) {
        if (!DiskUtils::removeFile(path)) {
            int id = 0;
            UnremovedPathsDAO::insert(path, id);
        }
    }
    if (!m_directory.isEmpty()) {
        for (const QString& path : m_files) {
            const QString folder = QFileInfo(path).absolutePath();
            // Only folders inside the root are pruned, so a file outside it never causes folders
            // above the root to be touched.
            if (DiskUtils::isPathUnder(folder, m_directory))
                DiskUtils::removeDirUpTo(folder, m_directory);
        }
        const QDir directory(m_directory);
        // A directory that is already missing is also logged as a warning.
        if (m_removeDirectory && (!directory.exists() || !QDir().rmdir(directory.absolutePath())))
            LOG_WARN(LogRanks::http, -1) << "Not all files or directory was removed from " << m_directory;
    }
    LOG_TRACE(LogRanks::http, -1) << "Deleting files time: " << timer.elapsed() << " msec";
}
