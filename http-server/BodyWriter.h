#pragma once

#include "http-server/FileDescriptor.h"
#include "http-server/Part.h"

#include <QByteArray>
#include <QFile>
#include <QVector>

#include <memory>

class QTcpSocket;

namespace Http {

// Writes a response body onto a socket. Small bodies are written whole by
// the first write(). Bodies taken from files are written a window at a time:
// while hasMore() is true the connection calls write() again each time the
// socket has drained, so a large file never sits whole in memory.
class BodyWriter
{
public:
    virtual ~BodyWriter() = default;
    // False when the body can no longer be written as announced; the
    // connection must then be closed, since the client counts on size().
    virtual bool write(QTcpSocket& socket) = 0;
    // The exact number of bytes the writes send in all.
    virtual qint64 size() const = 0;
    virtual bool hasMore() const { return false; }
    // The first write() starts with bytes of a file, handed from the file
    // to the socket by the kernel.
    virtual bool startsWithFile() const { return false; }
};

class EmptyBodyWriter : public BodyWriter
{
public:
    bool write(QTcpSocket&) override { return true; }
    qint64 size() const override { return 0; }
};

class ByteArrayBodyWriter : public BodyWriter
{
public:
    explicit ByteArrayBodyWriter(QByteArray bytes);
    bool write(QTcpSocket& socket) override;
    qint64 size() const override { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// A body made of byte blocks and file ranges, sent in order.
class SegmentedBodyWriter : public BodyWriter
{
public:
    bool write(QTcpSocket& socket) override;
    qint64 size() const override { return m_size; }
    bool hasMore() const override { return m_current < m_segments.size(); }
    bool startsWithFile() const override;

protected:
    void appendBytes(const QByteArray& bytes);
    // `file` may be open already or be opened when its turn comes.
    void appendFile(std::shared_ptr<QFile> file, qint64 offset, qint64 length);
    // A file open already (the static files keep the descriptor they
    // checked); `name` is for the log.
    void appendFile(std::shared_ptr<FileDescriptor> descriptor, const QString& name, qint64 offset, qint64 length);

private:
    struct Segment
    {
        QByteArray bytes;
        std::shared_ptr<QFile> file;
        std::shared_ptr<FileDescriptor> descriptor;
        QString name;
        qint64 offset = 0;
        qint64 length = 0;
        bool isFile() const { return file || descriptor; }
    };
    void append(Segment segment);
    bool writeFileChunk(QTcpSocket& socket, Segment& segment);

    QVector<Segment> m_segments;
    QByteArray m_chunk;
    // The socket refused more: wait for it to drain before writing again.
    bool m_yield = false;
    int m_current = 0;
    qint64 m_doneInSegment = 0;
    qint64 m_size = 0;
};

// A range of one file.
class FileBodyWriter : public SegmentedBodyWriter
{
public:
    FileBodyWriter(std::shared_ptr<QFile> file, qint64 offset, qint64 length);
    FileBodyWriter(std::shared_ptr<FileDescriptor> descriptor, const QString& name, qint64 offset, qint64 length);
};

// A multipart body: for each part its delimiter line, its header lines, an
// empty line, its content and a line end; then the closing delimiter.
class MultipartBodyWriter : public SegmentedBodyWriter
{
public:
    explicit MultipartBodyWriter(const QVector<Part>& parts);
};

// Owns the one writer of a response body.
class ResponseBody
{
public:
    ResponseBody();
    ResponseBody(const QByteArray& bytes);
    ResponseBody(const QVector<Part>& parts);
    explicit ResponseBody(std::unique_ptr<BodyWriter> writer);
    ResponseBody(ResponseBody&&) = default;
    ResponseBody& operator=(ResponseBody&&) = default;
    ResponseBody& operator=(const QByteArray& bytes);
    ResponseBody& operator=(const QVector<Part>& parts);

    bool writeToSocket(QTcpSocket& socket) { return m_writer->write(socket); }
    qint64 size() const { return m_writer->size(); }
    bool hasMore() const { return m_writer->hasMore(); }
    bool startsWithFile() const { return m_writer->startsWithFile(); }
    // Hands the writer over (to a response that goes on writing it) and
    // leaves an empty body behind.
    std::unique_ptr<BodyWriter> takeWriter();

private:
    std::unique_ptr<BodyWriter> m_writer;
};

} // namespace Http
