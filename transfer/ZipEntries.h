#pragma once

#include <QtGlobal>

#include <minizip/zip.h>

class QByteArray;
class QFile;

// Pieces shared by everything that writes zip archives (study archives of
// the archiver, downloads and log bundles of the administration API).
namespace ZipEntries {

// The entry time: now, in local time, as zip keeps it.
zip_fileinfo entryInfo();

// Zip64 sizes only for a file that needs them, so every other entry stays
// readable by any unzip tool.
inline int zip64For(qint64 size) { return size >= 0xffffffffLL ? 1 : 0; }

enum class CopyResult { Copied, ReadFailed, WriteFailed };

// Streams SIZE bytes of FILE into the archive's open entry through BUFFER,
// so a file of any size is never held whole in memory.
CopyResult copyInto(zipFile archive, QFile& file, qint64 size, QByteArray& buffer);

} // namespace ZipEntries
