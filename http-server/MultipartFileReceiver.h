#pragma once

#include "http-server/BodySink.h"
#include "http-server/Part.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <memory>

namespace Http {

// Splits a "multipart/related" body as it arrives into one file per part, so
// that a large body is never held in memory and each part is written once.
// The parts come out as parseMultipartRequest() gives them, except that each
// part's data lies in the file at `filePath` (empty for a part without
// data) instead of in `data`.
//
// Files are created exclusively under fresh UUID names in `folder`. Every
// part file still at its path when the receiver is destroyed, or when
// removeFiles() runs, is deleted: a consumer that keeps a part moves its
// file away first.
//
// A part that declares its own Content-Length ends at that length when a
// delimiter follows it there, even if its data holds delimiter-like lines.
// A declared length that meets no delimiter while the data held one earlier
// leaves the body unreadable (failed()): where such a part ends cannot be
// told without holding the body.
class MultipartFileReceiver : public BodySink
{
public:
    // `boundary` without the leading "--".
    MultipartFileReceiver(const QString& boundary, const QString& folder);
    ~MultipartFileReceiver() override;
    MultipartFileReceiver(const MultipartFileReceiver&) = delete;
    MultipartFileReceiver& operator=(const MultipartFileReceiver&) = delete;

    void write(const char* data, qint64 size) override;
    // The body has ended: a delimiter waiting for its line end at the very
    // end counts as the closing one.
    void finish();

    // The close delimiter has arrived.
    bool isComplete() const { return m_state == State::Closed; }
    // A part file could not be written, or the body cannot be split.
    bool failed() const { return m_failed; }
    QString failure() const { return m_failure; }
    qint64 received() const { return m_received; }
    // The parts complete so far, in body order.
    const QVector<Part>& parts() const { return m_parts; }

    void removeFiles();

private:
    enum class State { Preamble, Headers, Data, Closed };

    void consume(bool atEnd);
    // Index of the line end before the next delimiter at or after `from` in
    // m_pending, or -1; `needMore` when a candidate there cannot be told yet.
    // `lineEnd` is where the delimiter line ends, `closing` whether it closes.
    int findDelimiter(int from, bool atEnd, int& lineEnd, bool& closing, bool& needMore) const;
    // Drops the first `count` pending bytes, keeping track of whether what
    // remains starts a line.
    void dropPending(int count);
    void startPart();
    bool writeData(const char* data, int size);
    void endPart(int dataEnd, int lineEnd, bool closing);
    void fail(const QString& why);

    const QString m_boundary;
    const QString m_folder;
    // "\n--" and the boundary: a delimiter with the line end before it.
    const QByteArray m_lfDashBoundary;

    State m_state = State::Preamble;
    // Bytes read but not yet placed; its first byte follows a line end
    // when m_lineStart is set (the body's start, or a delimiter line's end).
    QByteArray m_pending;
    // m_pending views the buffer of the write() under way, not a copy.
    bool m_pendingIsView = false;
    bool m_lineStart = true;
    // Whether the body's delimiter lines end with CRLF (else bare LF): only
    // then is a CR before a delimiter part of it.
    bool m_crlf = true;
    bool m_failed = false;
    QString m_failure;
    qint64 m_received = 0;

    Part m_part;
    std::unique_ptr<QFile> m_file;
    qint64 m_written = 0;
    qint64 m_declaredLength = -1;
    bool m_delimiterInData = false;
    QVector<Part> m_parts;
    QStringList m_files;
};

} // namespace Http
