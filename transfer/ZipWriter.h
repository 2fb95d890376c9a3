#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Writes a zip archive of deflated entries whose data, CRC-32 and sizes come
// from the caller, straight to the file: the deflated bytes go to the kernel
// as they are, with no copy, no second CRC-32 and no buffer of ours between.
// An entry whose data comes whole is written with its final local header in
// one call; an entry written piece by piece gets its CRC-32 and sizes into
// its local header when it ends.
//
// The headers are those of an entry deflated at level 1 (method 8, the
// "fastest" and UTF-8 name flags). Zip64 fields only where a value needs
// them: in both headers of an entry whose file reaches 4 GiB (known when the
// entry begins), in the central record of an entry that starts past 4 GiB,
// and the Zip64 end records when the entry count, the central directory's
// size or its offset pass the classic fields; every other entry stays
// readable by any unzip tool.
//
// Not thread-safe: one thread writes an archive.
class ZipWriter
{
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates (or truncates) the archive file.
    bool open(const QString& path);
    // A whole entry: FILE_SIZE bytes whose CRC-32 is CRC, deflated into DEFLATED.
    bool addEntry(const QByteArray& name, qint64 fileSize, quint32 crc, const QByteArray& deflated);
    // An entry written in pieces: begin with the file's size, append the
    // deflated pieces in order, end with the CRC-32 and size of the bytes
    // the pieces hold (less than FILE_SIZE for a file cut short).
    bool beginEntry(const QByteArray& name, qint64 fileSize);
    bool append(const QByteArray& deflated);
    bool endEntry(quint32 crc, qint64 size);
    // Writes the central directory and the end records, and closes the file.
    bool close();

private:
    struct Open
    {
        QByteArray name;
        qint64 headerOffset = 0;
        qint64 fileSize = 0;
        qint64 deflatedSize = 0;
        quint32 dosTime = 0;
        bool zip64 = false;
    };

    QByteArray localHeader(const Open& entry, quint32 crc, qint64 size) const;
    void addCentralRecord(const Open& entry, quint32 crc, qint64 size);
    bool writeAll(const char* first, qint64 firstSize, const char* second = nullptr, qint64 secondSize = 0);
    bool writeAt(qint64 offset, const QByteArray& bytes);

    int m_fd = -1;
    qint64 m_offset = 0;
    qint64 m_entries = 0;
    QByteArray m_central;
    Open m_open;
    bool m_inEntry = false;
};
