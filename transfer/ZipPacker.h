#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

// Writes a zip archive of files, one deflated entry per file in the order
// given. The files are deflated on every core a piece at a time ahead of the
// one thread that appends the entries, so the archive is the one a single
// thread would write entry by entry (sizes, CRC-32s and layout alike), and
// any unzip reads it.
namespace ZipPacker {

struct Entry
{
    // The entry's name in the archive, UTF-8.
    QByteArray name;
    QString path;
};

enum class Outcome { Packed, Canceled, NotCreated, OpenFailed, ReadFailed, AddFailed, WriteFailed, CloseFailed };

struct Result
{
    Outcome outcome = Outcome::Packed;
    // The entry that failed; -1 when none did.
    int entry = -1;
};

// Called after each complete entry with its index; answering false stops the
// packing there (Canceled).
using EntryDone = std::function<bool(int entry)>;

// A failure or a cancellation closes the archive with the entries completed
// so far (and what was read of a file that failed after its first piece),
// as writing entry by entry would have left it.
// Files larger than pieceSize are deflated in pieces of that size.
Result pack(const QString& archivePath, const QVector<Entry>& entries, const EntryDone& entryDone,
            qint64 pieceSize = 1 << 20);

} // namespace ZipPacker
