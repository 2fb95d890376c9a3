#include "transfer/ZipPacker.h"

#include "transfer/DeflatePool.h"
#include "transfer/ZipWriter.h"

#include <QThread>

#include <zlib.h>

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
    ZipWriter archive;
    if (!archive.open(archivePath))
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
                    static const QByteArray finalBlock("\x01\x00\x00\xff\xff", 5);
                    if (archive.append(finalBlock))
                        archive.endEntry(static_cast<quint32>(crc), written);
                }
                break;
            }
            const QByteArray& name = entries.at(piece.file).name;
            const bool whole = piece.first && piece.last;
            if (piece.first && !whole && !archive.beginEntry(name, piece.fileSize)) {
                result = {Outcome::AddFailed, piece.file};
                break;
            }
            // A file in one piece: header and data in one write.
            if (!(whole ? archive.addEntry(name, piece.fileSize, static_cast<quint32>(piece.crc), piece.deflated)
                        : archive.append(piece.deflated))) {
                result = {Outcome::WriteFailed, piece.file};
                break;
            }
            pool.recycle(std::move(piece.deflated));
            if (!whole) {
                crc = piece.first ? piece.crc : crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.inputSize));
                written = (piece.first ? 0 : written) + piece.inputSize;
                if (!piece.last)
                    continue;
                if (!archive.endEntry(static_cast<quint32>(crc), written)) {
                    result = {Outcome::AddFailed, piece.file};
                    break;
                }
            }
            if (entryDone && !entryDone(piece.file))
                result = {Outcome::Canceled, -1};
        }
        // The pool's destructor stops and joins the workers here, before the
        // archive is closed or removed.
    }

    if (!archive.close() && result.outcome == Outcome::Packed)
        result = {Outcome::CloseFailed, -1};
    return result;
}

} // namespace ZipPacker
