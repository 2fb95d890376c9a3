#include "admin/ArchiveCreator.h"

#include "core/Log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace {

zip_fileinfo entryInfo()
{
    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    return info;
}

} // namespace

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
    if (!baseDir.isEmpty() && !baseDir.endsWith(QLatin1Char('/')) && !baseDir.endsWith(QLatin1Char('\\')))
        baseDir += QLatin1Char('/');

    bool complete = true;
    for (const QString& name : fileNames) {
        const QString fullPath = baseDir + name;
        QFile file(fullPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            LOG_WARN(LogRanks::http, -1) << "Can not open file " << fullPath << " error: " << file.errorString();
            complete = false;
            break;
        }
        const qint64 size = file.size();
        const QByteArray content = file.readAll();
        const QString entryName = QFileInfo(name).fileName();
        // A file that reads short or an entry that cannot be opened would
        // leave the archive without that file: the whole download fails.
        if (content.size() != size) {
            LOG_WARN(LogRanks::http, -1) << "Can not read file " << fullPath << " error: " << file.errorString();
            complete = false;
            break;
        }
        const zip_fileinfo info = entryInfo();
        if (zipOpenNewFileInZip64(archive, entryName.toLocal8Bit().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 1, size >= 0xffffffffLL ? 1 : 0)
            != ZIP_OK) {
            LOG_WARN(LogRanks::http, -1) << "Can not add file " << entryName << " to the archive";
            complete = false;
            break;
        }
        const bool written = zipWriteInFileInZip(archive, content.constData(), static_cast<unsigned>(content.size()))
                             == ZIP_OK;
        if (zipCloseFileInZip(archive) != ZIP_OK || !written) {
            LOG_WARN(LogRanks::http, -1) << "Can not add file " << entryName << " to the archive";
            complete = false;
            break;
        }
    }
    zipClose(archive, "");
    if (!complete) {
        QFile::remove(archivePath);
        return false;
    }
    LOG_TRACE(LogRanks::http, -1) << "The archive " << archivePath << " created at " << timer.elapsed() << " msec";
    return true;
}
