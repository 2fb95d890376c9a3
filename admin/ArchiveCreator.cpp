/*
 * Builds a ZIP archive from a list of files with minizip, streaming each file into a deflated
 * entry named by its bare file name. The first failure to open a file, add its entry, read it or
 * close the entry stops the loop. The partial archive is then closed and deleted, so a caller
 * never finds a half-built file at the path.
 */
#include "admin/ArchiveCreator.h"

#include "core/Log.h"
#include "transfer/ZipEntries.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

bool ArchiveCreator::createArchive(const QString& archivePath, const QStringList& fileNames, QString baseDir)
{
    zipFile archive = zipOpen64(archivePath.toLocal8Bit().constData(), APPEND_STATUS_CREATE);
    if (!archive) {
        LOG_WARN(LogRanks::http, -1) << "Can not create archive file " << archivePath;
        return false;
    }
    LOG_DEBUG(LogRanks::http, -1) << "Start creating the archive " << archivePath << " (files count: "
                                  << fileNames.size() << ")";
    QElapsedTimer timer;
    timer.start();
    // Appends '/' so that joining gives a path: base "/data" with name "a.dcm" gives
    // "/data/a.dcm"; an empty base leaves each name as given.
    if (!baseDir.isEmpty() && !baseDir.endsWith(QLatin1Char('/')) && !baseDir.endsWith(QLatin1Char('\\')))
        baseDir += QLatin1Char('/');

    bool complete = true;
    // One 1 MiB buffer (1 << 20 bytes) is allocated once and reused for every file instead of once
    // per file.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString& name : fileNames) {
        const QString fullPath = baseDir + name;
        QFile file(fullPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            LOG_WARN(LogRanks::http, -1) << "Can not open file " << fullPath << " error: " << file.errorString();
            complete = false;
            break;
        }
        const qint64 size = file.size();
        const QString entryName = QFileInfo(name).fileName();
        const zip_fileinfo info = ZipEntries::entryInfo();
        if (zipOpenNewFileInZip64(archive, entryName.toLocal8Bit().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 1, ZipEntries::zip64For(size))
            != ZIP_OK) {
            LOG_WARN(LogRanks::http, -1) << "Can not add file " << entryName << " to the archive";
            complete = false;
            break;
        }
        // A file that reads short would leave the archive without that file:
        // the whole download fails.
        const ZipEntries::CopyResult copy = ZipEntries::copyInto(archive, file, size, buffer);
        if (copy == ZipEntries::CopyResult::ReadFailed)
            LOG_WARN(LogRanks::http, -1) << "Can not read file " << fullPath << " error: " << file.errorString();
        const bool written = copy == ZipEntries::CopyResult::Copied;
        // The entry is closed even when the copy failed, before the failure is counted, so the
        // archive can still be closed properly below.
        if (zipCloseFileInZip(archive) != ZIP_OK || !written) {
            LOG_WARN(LogRanks::http, -1) << "Can not add file " << entryName << " to the archive";
            complete = false;
            break;
        }
    }
    // The archive is closed in every case so that its file handle is released before a failed
    // archive is removed.
    zipClose(archive, "");
    if (!complete) {
        QFile::remove(archivePath);
        return false;
    }
    LOG_TRACE(LogRanks::http, -1) << "The archive " << archivePath << " created at " << timer.elapsed() << " msec";
    return true;
}
