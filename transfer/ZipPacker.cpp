#include "transfer/ZipPacker.h"

#include "transfer/ArchiveCallbacks.h"
#include "transfer/DeflatePool.h"
#include "transfer/ZipEntries.h"

#include <QThread>

#include <minizip/zip.h>

namespace ZipPacker {

namespace {

// Deflate level 1: stored pixels hardly compress at any level, and the
// archive is read once by the peer.
constexpr int LEVEL = 1;

Outcome outcomeOf(DeflatePool::Failure failure)
{
    switch (failure) {
    case DeflatePool::Failure::OpenFailed:
        return Outcome::OpenFailed;
    case DeflatePool::Failure::ReadFailed:
        return Outcome::ReadFailed;
    case DeflatePool::Failure::DeflateFailed:
        return Outcome::WriteFailed;
    case DeflatePool::Failure::None:
        break;
    }
    return Outcome::Packed;
}

} // namespace

Result pack(const QString& archivePath, const QVector<Entry>& entries, const EntryDone& entryDone, qint64 pieceSize)
{
    zlib_filefunc64_def functions = ArchiveCallbacks::fileFunctions();
    const QByteArray path = archivePath.toUtf8();
    zipFile archive = zipOpen2_64(path.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive)
        return {Outcome::NotCreated, -1};

    QVector<QString> paths;
    paths.reserve(entries.size());
    for (const Entry& entry : entries)
        paths.append(entry.path);

    Result result;
    {
        DeflatePool pool(std::move(paths), LEVEL, QThread::idealThreadCount(), pieceSize);
        DeflatePool::Piece piece;
        // CRC-32 and size of the open entry's bytes so far.
        uLong crc = 0;
        qint64 written = 0;
        while (result.outcome == Outcome::Packed && pool.next(piece)) {
            if (piece.failure != DeflatePool::Failure::None) {
                result = {outcomeOf(piece.failure), piece.file};
                // An entry cut short keeps what was read of it, a deflate
                // stream ended by an empty final block.
                if (!piece.first) {
                    static const char finalBlock[] = {1, 0, 0, '\xff', '\xff'};
                    zipWriteInFileInZip(archive, finalBlock, sizeof finalBlock);
                    zipCloseFileInZipRaw64(archive, static_cast<ZPOS64_T>(written), crc);
                }
                break;
            }
            if (piece.first) {
                // Raw: the pool has deflated the data; minizip writes the
                // headers as for an entry it deflated itself (method, level
                // flags, Zip64 only where the size needs it).
                const zip_fileinfo info = ZipEntries::entryInfo();
                if (zipOpenNewFileInZip4_64(archive, entries.at(piece.file).name.constData(), &info, nullptr, 0,
                                            nullptr, 0, nullptr, Z_DEFLATED, LEVEL, 1, -MAX_WBITS, 8,
                                            Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0x800,
                                            ZipEntries::zip64For(piece.fileSize))
                    != ZIP_OK) {
                    result = {Outcome::AddFailed, piece.file};
                    break;
                }
                crc = 0;
                written = 0;
            }
            if (!piece.deflated.isEmpty()
                && zipWriteInFileInZip(archive, piece.deflated.constData(),
                                       static_cast<unsigned>(piece.deflated.size()))
                       != ZIP_OK) {
                result = {Outcome::WriteFailed, piece.file};
                break;
            }
            crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.inputSize));
            pool.recycle(std::move(piece.deflated));
            written += piece.inputSize;
            if (!piece.last)
                continue;
            if (zipCloseFileInZipRaw64(archive, static_cast<ZPOS64_T>(piece.fileSize), crc) != ZIP_OK) {
                result = {Outcome::AddFailed, piece.file};
                break;
            }
            if (entryDone && !entryDone(piece.file))
                result = {Outcome::Canceled, -1};
        }
        // The pool's destructor stops and joins the workers here, before the
        // archive is closed or removed.
    }

    if (zipClose(archive, nullptr) != ZIP_OK && result.outcome == Outcome::Packed)
        result = {Outcome::CloseFailed, -1};
    return result;
}

} // namespace ZipPacker
