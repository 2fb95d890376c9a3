#include "http-server/BodyWriter.h"

#include <QTcpSocket>
#include <QtDebug>

namespace Http {

namespace {
// How much a file body may stand in the socket's buffer before the writer
// waits for it to drain, and how much is read from the file at a time.
constexpr qint64 writeWindow = 2 * 1024 * 1024;
constexpr qint64 readChunk = 512 * 1024;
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

void SegmentedBodyWriter::appendBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    Segment segment;
    segment.bytes = bytes;
    segment.length = bytes.size();
    m_size += segment.length;
    m_segments.append(segment);
}

void SegmentedBodyWriter::appendFile(std::shared_ptr<QFile> file, qint64 offset, qint64 length)
{
    if (length <= 0)
        return;
    Segment segment;
    segment.file = std::move(file);
    segment.offset = offset;
    segment.length = length;
    m_size += length;
    m_segments.append(segment);
}

bool SegmentedBodyWriter::write(QTcpSocket& socket)
{
    while (m_current < m_segments.size() && socket.bytesToWrite() < writeWindow) {
        Segment& segment = m_segments[m_current];
        if (segment.file) {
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
            // Drop what has been sent: a long body must not keep it.
            segment = Segment();
            ++m_current;
            m_doneInSegment = 0;
        }
    }
    return true;
}

bool SegmentedBodyWriter::writeFileChunk(QTcpSocket& socket, Segment& segment)
{
    QFile& file = *segment.file;
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        qWarning() << "Server can't open the file for reading: " << file.fileName();
        return false;
    }
    if (m_doneInSegment == 0 && !file.seek(segment.offset)) {
        qWarning() << "Server can't read the file: " << file.fileName();
        return false;
    }
    const qint64 wanted = qMin(readChunk, segment.length - m_doneInSegment);
    const QByteArray chunk = file.read(wanted);
    // A file that shrank since its size was announced cannot fill the body.
    if (chunk.size() != wanted) {
        qWarning() << "Server can't read the file: " << file.fileName();
        return false;
    }
    if (socket.write(chunk) != chunk.size()) {
        qWarning() << "Server can't write to socket: " << socket.errorString();
        return false;
    }
    m_doneInSegment += wanted;
    if (m_doneInSegment == segment.length)
        file.close();
    return true;
}

FileBodyWriter::FileBodyWriter(std::shared_ptr<QFile> file, qint64 offset, qint64 length)
{
    appendFile(std::move(file), offset, length);
}

MultipartBodyWriter::MultipartBodyWriter(const QVector<Part>& parts)
{
    for (const Part& part : parts) {
        QByteArray head = "--" + part.boundary.toUtf8() + "\r\n";
        const auto& entries = part.headers.entries();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            head += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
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
