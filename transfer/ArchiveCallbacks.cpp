/*
 * Adapts minizip's 64-bit file-access callbacks to Qt's QIODevice. The open callback creates and
 * opens a QFile from a UTF-8 path and returns it as minizip's stream handle. Every other callback
 * casts that handle back to a QIODevice to read, write, tell, seek, close or report an error.
 * fileFunctions gathers the seven callbacks into one table with a null opaque value, which the
 * open callback requires. Closing closes the device and schedules its deletion, so the handle is
 * not to be used after the close callback.
 */
#include "transfer/ArchiveCallbacks.h"

#include <QFile>
#include <QIODevice>

namespace ArchiveCallbacks {

voidpf QIODeviceMinizipOpenFileUtf8(voidpf opaque, const void* filename, int mode)
{
    // Any opaque value but null fails the open, matching the null opaque that fileFunctions sets.
    if (opaque)
        return nullptr;
    const QString name = filename ? QString::fromUtf8(static_cast<const char*>(filename)) : QString();
    // minizip's read, write, existing and create bits are QIODevice's
    // ReadOnly, WriteOnly, Append and Truncate.
    auto* file = new QFile(name);
    // Only the low four mode bits are kept; for example write plus create (2 | 8 = 10) opens
    // WriteOnly | Truncate. A QFile that fails to open is deleted and null is returned.
    if (!file->open(QIODevice::OpenMode(mode & 0xF))) {
        delete file;
        return nullptr;
    }
    return file;
}

uLong QIODeviceMinizipReadFile(voidpf, voidpf stream, void* buf, uLong size)
{
    if (!stream)
        return 0;
    const qint64 read = static_cast<QIODevice*>(stream)->read(static_cast<char*>(buf), static_cast<qint64>(size));
    // A QIODevice error (-1) is reported as zero bytes read, since the return type is unsigned.
    return read < 0 ? 0 : static_cast<uLong>(read);
}

uLong QIODeviceMinizipWriteFile(voidpf, voidpf stream, const void* buf, uLong size)
{
    if (!stream)
        return 0;
    const qint64 written =
        static_cast<QIODevice*>(stream)->write(static_cast<const char*>(buf), static_cast<qint64>(size));
    return written < 0 ? 0 : static_cast<uLong>(written);
}

ZPOS64_T QIODeviceMinizipTell(voidpf, voidpf stream)
{
    auto* device = static_cast<QIODevice*>(stream);
    // A sequential device has no position; -1 converted to ZPOS64_T, its largest value, marks the
    // failure.
    if (!device || device->isSequential())
        return static_cast<ZPOS64_T>(-1);
    return static_cast<ZPOS64_T>(device->pos());
}

long QIODeviceMinizipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* device = static_cast<QIODevice*>(stream);
    if (!device || device->isSequential())
        return -1;
    qint64 position = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        position = static_cast<qint64>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        position = device->pos() + static_cast<qint64>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_END: {
        auto* file = qobject_cast<QFile*>(device);
        // End-relative seeks need a size, which is taken only from a QFile; any other device fails
        // with -1.
        if (!file)
            return -1;
        position = file->size() - static_cast<qint64>(offset);
        break;
    }
    default:
        return -1;
    }
    return device->seek(position) ? 0 : 1;
}

int QIODeviceMinizipCloseFile(voidpf, voidpf stream)
{
    auto* device = static_cast<QIODevice*>(stream);
    if (!device)
        return -1;
    device->close();
    device->deleteLater();
    return 0;
}

int QIODeviceMinizipFileError(voidpf, voidpf stream)
{
    auto* device = static_cast<QIODevice*>(stream);
    if (!device)
        return -1;
    // A QFile's error text is "Unknown error" before anything failed, so a
    // file reports its error code instead.
    if (auto* file = qobject_cast<QFileDevice*>(device))
        return file->error() == QFileDevice::NoError ? 0 : -1;
    return device->errorString().isEmpty() ? 0 : -1;
}

zlib_filefunc64_def fileFunctions()
{
    zlib_filefunc64_def table{};
    table.zopen64_file = QIODeviceMinizipOpenFileUtf8;
    table.zread_file = QIODeviceMinizipReadFile;
    table.zwrite_file = QIODeviceMinizipWriteFile;
    table.ztell64_file = QIODeviceMinizipTell;
    table.zseek64_file = QIODeviceMinizipSeek;
    table.zclose_file = QIODeviceMinizipCloseFile;
    table.zerror_file = QIODeviceMinizipFileError;
    table.opaque = nullptr;
    return table;
}

} // namespace ArchiveCallbacks
