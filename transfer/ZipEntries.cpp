/*
 * Builds zip entry timestamps from the local clock and streams a file's bytes into an archive's
 * open entry through a buffer the caller provides.
 */
#include "transfer/ZipEntries.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

namespace ZipEntries {

zip_fileinfo entryInfo()
{
    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    // These are tm-style fields: the month counts from 0, while the year stays the full year.
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    return info;
}

CopyResult copyInto(zipFile archive, QFile& file, qint64 size, QByteArray& buffer)
{
    qint64 copied = 0;
    // A read of 0 bytes or fewer before size bytes are copied ends the copy as ReadFailed, for
    // example when the file is shorter than size; a size of 0 copies nothing.
    while (copied < size) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read <= 0)
            return CopyResult::ReadFailed;
        if (zipWriteInFileInZip(archive, buffer.constData(), static_cast<unsigned>(read)) != ZIP_OK)
            return CopyResult::WriteFailed;
        copied += read;
    }
    return CopyResult::Copied;
}

} // namespace ZipEntries
