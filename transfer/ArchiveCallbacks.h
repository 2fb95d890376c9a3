#pragma once

#include <minizip/ioapi.h>

// minizip's 64-bit file access put on QFile, so that archive paths are
// opened as Qt opens every other file (UTF-8 names) and archives may pass
// 4 GiB in their offsets.
namespace ArchiveCallbacks {

voidpf QIODeviceMinizipOpenFileUtf8(voidpf opaque, const void* filename, int mode);
uLong QIODeviceMinizipReadFile(voidpf opaque, voidpf stream, void* buf, uLong size);
uLong QIODeviceMinizipWriteFile(voidpf opaque, voidpf stream, const void* buf, uLong size);
ZPOS64_T QIODeviceMinizipTell(voidpf opaque, voidpf stream);
long QIODeviceMinizipSeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
int QIODeviceMinizipCloseFile(voidpf opaque, voidpf stream);
int QIODeviceMinizipFileError(voidpf opaque, voidpf stream);

// The table to give zipOpen2_64; its opaque value is null.
zlib_filefunc64_def fileFunctions();

} // namespace ArchiveCallbacks
