#include "http-server/BodyWriter.h"

#include <QTcpSocket>
#include <QtDebug>

#include <cerrno>

#include <sys/sendfile.h>
#include <unistd.h>

namespace Http {

namespace {
// How much of a body's bytes may stand in the socket's buffer before the
// writer waits for it to drain, and how much is read from a file at a time
// when the socket takes no more straight from the file.
// Chunks stay small so that their buffers are reused from the heap instead
// of being mapped and faulted in afresh for every answer.
constexpr qint64 writeWindow = 1024 * 1024;
constexpr qint64 readChunk = 64 * 1024;
constexpr qint64 sendfileChunk = 4 * 1024 * 1024;
} // namespace

ByteArrayBodyWriter::ByteArrayBodyWriter(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
}

bool ByteArrayBodyWriter::write(QTcpSocket& socket)
{
    if (m_bytes.isEmpty())
        return true;
    return socket.write(m_bytes) == m_bytes.size();
}

void SegmentedBodyWriter::append(Segment segment)
{
    if (segment.length <= 0)
        return;
    m_size += segment.length;
    m_segments.append(std::move(segment));
}

void SegmentedBodyWriter::appendBytes(const QByteArray& bytes)
{
    Segment segment;
    segment.bytes = bytes;
    segment.length = bytes.size();
    append(std::move(segment));
}

void SegmentedBodyWriter::appendFile(std::shared_ptr<QFile> file, qint64 offset, qint64 length)
{
    Segment segment;
    segment.name = file->fileName();
    segment.file = std::move(file);
    segment.offset = offset;
    segment.length = length;
    append(std::move(segment));
}

void SegmentedBodyWriter::appendFile(std::shared_ptr<FileDescriptor> descriptor, const QString& name, qint64 offset,
                                     qint64 length)
{
    Segment segment;
    segment.descriptor = std::move(descriptor);
    segment.name = name;
    segment.offset = offset;
    segment.length = length;
    append(std::move(segment));
}

bool SegmentedBodyWriter::startsWithFile() const
{
    return m_current < m_segments.size() && m_doneInSegment == 0 && m_segments[m_current].isFile();
}

bool SegmentedBodyWriter::write(QTcpSocket& socket)
{
    m_yield = false;
    while (m_current < m_segments.size() && socket.bytesToWrite() < writeWindow && !m_yield) {
        Segment& segment = m_segments[m_current];
        if (segment.isFile()) {
            if (!writeFileChunk(socket, segment))
                return false;
        } else {
            if (socket.write(segment.bytes) != segment.bytes.size()) {
                qWarning() << "Server can't write to socket: " << socket.errorString();
                return false;
            }
            m_doneInSegment = segment.length;
        }
        if (m_doneInSegment == segment.length) {
            // Drop what has been sent (and close its file): a long body must
            // not keep it.
            if (segment.file)
                segment.file->close();
            segment = Segment();
            ++m_current;
            m_doneInSegment = 0;
        }
    }
    return true;
}

bool SegmentedBodyWriter::writeFileChunk(QTcpSocket& socket, Segment& segment)
{
    if (segment.file && !segment.file->isOpen() && !segment.file->open(QIODevice::ReadOnly)) {
        qWarning() << "Server can't open the file for reading: " << segment.name;
        return false;
    }
    const int handle = segment.file ? segment.file->handle() : segment.descriptor->get();
    // What still waits in the socket's buffer goes first. While some of it
    // stays, nothing is added: its draining calls us again, and a client
    // that reads slowly never has more than one chunk of ours in memory.
    if (socket.bytesToWrite() > 0) {
        socket.flush();
        if (socket.bytesToWrite() > 0) {
            m_yield = true;
            return true;
        }
    }
    const qint64 position = segment.offset + m_doneInSegment;
    const qint64 remaining = segment.length - m_doneInSegment;
    // The file goes from the page cache to the socket directly, as far as
    // the kernel takes it.
    off_t offset = off_t(position);
    const ssize_t sent =
        ::sendfile(int(socket.socketDescriptor()), handle, &offset, size_t(qMin(remaining, sendfileChunk)));
    if (sent > 0) {
        m_doneInSegment += sent;
        return true;
    }
    if (sent == 0) {
        qWarning() << "Server can't read the file: " << segment.name;
        return false;
    }
    // The socket is full (or takes no sendfile): one chunk through the
    // socket's buffer, whose draining calls us again.
    m_yield = true;
    const qint64 wanted = qMin(readChunk, remaining);
    m_chunk.resize(int(readChunk));
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t read = ::pread(handle, m_chunk.data() + done, size_t(wanted - done), off_t(position + done));
        if (read < 0 && errno == EINTR)
            continue;
        // A file that shrank since its size was announced cannot fill the
        // body.
        if (read <= 0) {
            qWarning() << "Server can't read the file: " << segment.name;
            return false;
        }
        done += read;
    }
    if (socket.write(m_chunk.constData(), wanted) != wanted) {
        qWarning() << "Server can't write to socket: " << socket.errorString();
        return false;
    }
    m_doneInSegment += wanted;
    return true;
}

FileBodyWriter::FileBodyWriter(std::shared_ptr<QFile> file, qint64 offset, qint64 length)
{
    appendFile(std::move(file), offset, length);
}

FileBodyWriter::FileBodyWriter(std::shared_ptr<FileDescriptor> descriptor, const QString& name, qint64 offset,
                               qint64 length)
{
    appendFile(std::move(descriptor), name, offset, length);
}

MultipartBodyWriter::MultipartBodyWriter(const QVector<Part>& parts)
{
    for (const Part& part : parts) {
        QByteArray head = "--" + part.boundary.toUtf8() + "\r\n";
        head += part.headers.toByteArray();
        head += "\r\n";
        appendBytes(head);
        if (!part.data.isEmpty()) {
            appendBytes(part.data);
        } else if (!part.filePath.isEmpty()) {
            auto file = std::make_shared<QFile>(part.filePath);
            // The size is announced now; a file we cannot see counts as empty.
            if (!file->exists())
                qWarning() << "Server can't open the file for reading: " << part.filePath;
            else
                appendFile(file, 0, file->size());
        }
        appendBytes("\r\n");
    }
    if (!parts.isEmpty())
        appendBytes("--" + parts.last().boundary.toUtf8() + "--");
}

ResponseBody::ResponseBody()
    : m_writer(std::make_unique<EmptyBodyWriter>())
{
}

ResponseBody::ResponseBody(const QByteArray& bytes)
    : m_writer(std::make_unique<ByteArrayBodyWriter>(bytes))
{
}

ResponseBody::ResponseBody(const QVector<Part>& parts)
    : m_writer(std::make_unique<MultipartBodyWriter>(parts))
{
}

ResponseBody::ResponseBody(std::unique_ptr<BodyWriter> writer)
    : m_writer(writer ? std::move(writer) : std::make_unique<EmptyBodyWriter>())
{
}

ResponseBody& ResponseBody::operator=(const QByteArray& bytes)
{
    m_writer = std::make_unique<ByteArrayBodyWriter>(bytes);
    return *this;
}

ResponseBody& ResponseBody::operator=(const QVector<Part>& parts)
{
    m_writer = std::make_unique<MultipartBodyWriter>(parts);
    return *this;
}

std::unique_ptr<BodyWriter> ResponseBody::takeWriter()
{
    std::unique_ptr<BodyWriter> writer = std::move(m_writer);
    m_writer = std::make_unique<EmptyBodyWriter>();
    return writer;
}

} // namespace Http
