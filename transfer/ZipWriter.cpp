/*
 * Writes a zip archive straight to a file descriptor from data that was deflated elsewhere.
 * addEntry writes a whole entry at once. A streamed entry goes through beginEntry, append and
 * endEntry, and endEntry rewrites the placeholder local header in place. Each finished entry adds
 * a record to m_central, and close appends that directory and the end records. m_offset follows
 * the end of the file and gives each header's offset.
 */
#include "transfer/ZipWriter.h"

#include "transfer/ZipEntries.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr quint32 LOCAL_HEADER = 0x04034b50;
constexpr quint32 CENTRAL_HEADER = 0x02014b50;
constexpr quint32 ZIP64_END = 0x06064b50;
constexpr quint32 ZIP64_LOCATOR = 0x07064b50;
constexpr quint32 END = 0x06054b50;
constexpr quint16 ZIP64_EXTRA = 0x0001;
constexpr quint16 DEFLATED = 8;
// Bits 1 and 2: deflated at the fastest level; bit 11: the name is UTF-8.
constexpr quint16 FLAGS = 0x0006 | 0x0800;
constexpr quint16 VERSION = 20;
constexpr quint16 VERSION_ZIP64 = 45;
// Sizes and offsets at or above MAX32, and entry counts at or above MAX16, are written as these
// marks, and the real value goes in a Zip64 field.
constexpr qint64 MAX32 = 0xffffffffLL;
constexpr qint64 MAX16 = 0xffffLL;

// Writes little-endian, so 0x0102 goes out as the bytes 02 01; put32 and put64 write their low
// half first.
void put16(QByteArray& out, quint64 value)
{
    const char bytes[] = {char(value & 0xff), char((value >> 8) & 0xff)};
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint64 value)
{
    put16(out, value & 0xffff);
    put16(out, (value >> 16) & 0xffff);
}

void put64(QByteArray& out, quint64 value)
{
    put32(out, value & 0xffffffff);
    put32(out, value >> 32);
}

// A 32-bit field, or the mark that sends the reader to the Zip64 value.
quint64 field32(qint64 value)
{
    return value >= MAX32 ? quint64(MAX32) : quint64(value);
}

// Packs the DOS date into the high half and the DOS time into the low half (seconds / 2 + 32 *
// minute + 2048 * hour). For 14:30:10 the low half is 5 + 960 + 28672 = 29637; years before 1980
// clamp to 0.
quint32 dosTimeNow()
{
    const zip_fileinfo info = ZipEntries::entryInfo();
    const tm_zip& t = info.tmz_date;
    const quint32 year = t.tm_year >= 1980 ? t.tm_year - 1980 : 0;
    return ((t.tm_mday + 32 * (t.tm_mon + 1) + 512 * year) << 16) | (t.tm_sec / 2 + 32 * t.tm_min + 2048 * t.tm_hour);
}

} // namespace

ZipWriter::~ZipWriter()
{
    // This closes the descriptor only when close() was never called.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ZipWriter::open(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // An empty encoded path gives -1 without a system call; an existing file is truncated.
    m_fd = name.isEmpty() ? -1 : ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

QByteArray ZipWriter::localHeader(const Open& entry, quint32 crc, qint64 size) const
{
    QByteArray header;
    // Room for 30 fixed bytes, the name, and 20 bytes of Zip64 extra field (4 for its id and
    // length, 16 for two sizes).
    header.reserve(30 + entry.name.size() + 20);
    put32(header, LOCAL_HEADER);
    put16(header, entry.zip64 ? VERSION_ZIP64 : VERSION);
    put16(header, FLAGS);
    put16(header, DEFLATED);
    put32(header, entry.dosTime);
    put32(header, crc);
    // A Zip64 local header keeps both sizes in its extra field.
    put32(header, entry.zip64 ? quint64(MAX32) : quint64(entry.deflatedSize));
    put32(header, entry.zip64 ? quint64(MAX32) : quint64(size));
    put16(header, quint64(entry.name.size()));
    // The header's length depends only on the name and entry.zip64, never on crc or size, so
    // endEntry's rewrite covers exactly the placeholder bytes.
    put16(header, entry.zip64 ? 20 : 0);
    header.append(entry.name);
    if (entry.zip64) {
        put16(header, ZIP64_EXTRA);
        put16(header, 16);
        put64(header, quint64(size));
        put64(header, quint64(entry.deflatedSize));
    }
    return header;
}

void ZipWriter::addCentralRecord(const Open& entry, quint32 crc, qint64 size)
{
    // Only the values that overflow go in, in the order size, deflated size, header offset; an
    // offset alone past MAX32 gives 8 bytes of data and an extra length of 12.
    QByteArray extra;
    if (size >= MAX32)
        put64(extra, quint64(size));
    if (entry.deflatedSize >= MAX32)
        put64(extra, quint64(entry.deflatedSize));
    if (entry.headerOffset >= MAX32)
        put64(extra, quint64(entry.headerOffset));
    const bool zip64 = entry.zip64 || !extra.isEmpty();
    QByteArray& out = m_central;
    put32(out, CENTRAL_HEADER);
    put16(out, zip64 ? VERSION_ZIP64 : 0);
    put16(out, zip64 ? VERSION_ZIP64 : VERSION);
    put16(out, FLAGS);
    put16(out, DEFLATED);
    put32(out, entry.dosTime);
    put32(out, crc);
    put32(out, field32(entry.deflatedSize));
    put32(out, field32(size));
    put16(out, quint64(entry.name.size()));
    put16(out, extra.isEmpty() ? 0 : quint64(extra.size()) + 4);
    put16(out, 0); // comment length
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, 0); // external attributes
    put32(out, field32(entry.headerOffset));
    out.append(entry.name);
    if (!extra.isEmpty()) {
        put16(out, ZIP64_EXTRA);
        put16(out, quint64(extra.size()));
        out.append(extra);
    }
    ++m_entries;
}

bool ZipWriter::writeAll(const char* first, qint64 firstSize, const char* second, qint64 secondSize)
{
    // Both parts go out through writev; an empty first part is skipped, and a null or empty second
    // part is left out.
    iovec parts[2] = {{const_cast<char*>(first), size_t(firstSize)}, {const_cast<char*>(second), size_t(secondSize)}};
    int count = second && secondSize > 0 ? 2 : 1;
    iovec* next = parts;
    if (firstSize == 0) {
        ++next;
        --count;
    }
    while (count > 0) {
        const ssize_t written = ::writev(m_fd, next, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // Only bytes actually written advance m_offset, which is where the next header or the
        // directory will start.
        m_offset += written;
        // Step past what went out; a short write resumes inside a part.
        size_t left = size_t(written);
        // With a 50-byte header, 100 bytes of data and 120 bytes written, the header is passed,
        // left is 70, and the data part resumes at its byte 70 with 30 bytes to go.
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

// pwrite at an absolute offset leaves m_offset and the file position unchanged, so later writes
// still land at the end.
bool ZipWriter::writeAt(qint64 offset, const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t written =
            ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool ZipWriter::addEntry(const QByteArray& name, qint64 fileSize, quint32 crc, const QByteArray& deflated)
{
    if (m_fd < 0 || m_inEntry)
        return false;
    Open entry{name, m_offset, fileSize, deflated.size(), dosTimeNow(), ZipEntries::zip64For(fileSize) != 0};
    const QByteArray header = localHeader(entry, crc, fileSize);
    if (!writeAll(header.constData(), header.size(), deflated.constData(), deflated.size()))
        return false;
    // A failed write adds no central record, so the entry is not listed even though some of its
    // bytes may be in the file.
    addCentralRecord(entry, crc, fileSize);
    return true;
}

bool ZipWriter::beginEntry(const QByteArray& name, qint64 fileSize)
{
    if (m_fd < 0 || m_inEntry)
        return false;
    // Zip64 is fixed here from the announced file size, so the final header has the same length as
    // this placeholder.
    m_open = Open{name, m_offset, fileSize, 0, dosTimeNow(), ZipEntries::zip64For(fileSize) != 0};
    // CRC-32 and sizes are not known yet: endEntry writes them over these.
    const QByteArray header = localHeader(m_open, 0, 0);
    if (!writeAll(header.constData(), header.size()))
        return false;
    m_inEntry = true;
    return true;
}

bool ZipWriter::append(const QByteArray& deflated)
{
    if (!m_inEntry)
        return false;
    if (deflated.isEmpty())
        return true;
    if (!writeAll(deflated.constData(), deflated.size()))
        return false;
    // deflatedSize sums the appended bytes for the final header and the central record.
    m_open.deflatedSize += deflated.size();
    return true;
}

bool ZipWriter::endEntry(quint32 crc, qint64 size)
{
    if (!m_inEntry)
        return false;
    // Cleared before the checks, so after a failed end close() still writes the directory of the
    // entries finished before.
    m_inEntry = false;
    // A Zip64 entry was announced by its file's size; one without room for
    // Zip64 sizes cannot take sizes that need them.
    if (!m_open.zip64 && (size >= MAX32 || m_open.deflatedSize >= MAX32))
        return false;
    if (!writeAt(m_open.headerOffset, localHeader(m_open, crc, size)))
        return false;
    addCentralRecord(m_open, crc, size);
    return true;
}

bool ZipWriter::close()
{
    if (m_fd < 0)
        return false;
    // If an entry is still open, close skips the directory and end records, but it still closes
    // the descriptor and returns false.
    bool written = !m_inEntry;
    const qint64 centralOffset = m_offset;
    const qint64 centralSize = m_central.size();
    QByteArray end;
    // The Zip64 end record and locator are written only when the entry count, the directory's
    // offset or the directory's size overflows the classic end record.
    if (m_entries >= MAX16 || centralOffset >= MAX32 || centralSize >= MAX32) {
        const qint64 zip64EndOffset = centralOffset + centralSize;
        put32(end, ZIP64_END);
        // 44 covers the two versions (4 bytes), the two disk numbers (8), the two counts (16), the
        // size (8) and the offset (8).
        put64(end, 44); // the record's size after this field
        put16(end, VERSION_ZIP64);
        put16(end, VERSION_ZIP64);
        put32(end, 0); // this disk
        put32(end, 0); // the disk of the central directory
        put64(end, quint64(m_entries));
        put64(end, quint64(m_entries));
        put64(end, quint64(centralSize));
        put64(end, quint64(centralOffset));
        put32(end, ZIP64_LOCATOR);
        put32(end, 0); // the disk of the Zip64 end record
        put64(end, quint64(zip64EndOffset));
        put32(end, 1); // disks in all
    }
    put32(end, END);
    put16(end, 0); // this disk
    put16(end, 0); // the disk of the central directory
    put16(end, m_entries >= MAX16 ? quint64(MAX16) : quint64(m_entries));
    put16(end, m_entries >= MAX16 ? quint64(MAX16) : quint64(m_entries));
    put32(end, field32(centralSize));
    put32(end, field32(centralOffset));
    put16(end, 0); // comment length
    written = written && writeAll(m_central.constData(), m_central.size(), end.constData(), end.size());
    m_central = QByteArray();
    const bool closed = ::close(m_fd) == 0;
    // Setting -1 makes the destructor skip a second close.
    m_fd = -1;
    return written && closed;
}
