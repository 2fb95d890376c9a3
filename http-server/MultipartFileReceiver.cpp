#include "http-server/MultipartFileReceiver.h"

#include "http-server/MultipartRequest.h"

#include <QDir>
#include <QUuid>

namespace Http {

namespace {

// A header block longer than this is no header block: the body is refused
// rather than held in memory while it waits for a blank line.
constexpr int maxHeaderBlock = 64 * 1024;

} // namespace

MultipartFileReceiver::MultipartFileReceiver(const QString& boundary, const QString& folder)
    : m_boundary(boundary)
    , m_folder(folder)
    , m_lfDashBoundary("\n--" + boundary.toUtf8())
{
}

MultipartFileReceiver::~MultipartFileReceiver() { removeFiles(); }

void MultipartFileReceiver::removeFiles()
{
    m_file.reset();
    for (const QString& path : qAsConst(m_files)) {
        if (QFile::exists(path))
            QFile::remove(path);
    }
    m_files.clear();
}

void MultipartFileReceiver::write(const char* data, qint64 size)
{
    m_received += size;
    if (m_failed || m_state == State::Closed || size <= 0)
        return;
    // Most of a large body goes straight from the caller's buffer into the
    // part files: only what may start a delimiter or a header block stays
    // behind, copied.
    const bool view = m_pending.isEmpty();
    if (view)
        m_pending = QByteArray::fromRawData(data, int(size));
    else
        m_pending.append(data, int(size));
    m_pendingIsView = view;
    consume(false);
    if (m_pendingIsView) {
        m_pending = QByteArray(m_pending.constData(), m_pending.size());
        m_pendingIsView = false;
    }
}

void MultipartFileReceiver::dropPending(int count)
{
    if (count <= 0)
        return;
    m_lineStart = m_pending.at(count - 1) == '\n';
    if (m_pendingIsView)
        m_pending = QByteArray::fromRawData(m_pending.constData() + count, m_pending.size() - count);
    else
        m_pending.remove(0, count);
}

void MultipartFileReceiver::finish()
{
    if (!m_failed && m_state != State::Closed)
        consume(true);
    m_file.reset();
}

void MultipartFileReceiver::fail(const QString& why)
{
    if (m_failed)
        return;
    m_failed = true;
    m_failure = why;
    m_file.reset();
    m_pending.clear();
}

int MultipartFileReceiver::findDelimiter(int from, bool atEnd, int& lineEnd, bool& closing, bool& needMore) const
{
    const QByteArray& p = m_pending;
    const int size = p.size();
    const int dashSize = m_lfDashBoundary.size() - 1;
    needMore = false;
    closing = false;
    int at = from;
    while (at <= size) {
        // The next place "--boundary" may start at the beginning of a line.
        int dash = -1;
        if (at == 0 && m_lineStart && size >= dashSize && p.startsWith(m_lfDashBoundary.mid(1)))
            dash = 0;
        if (dash < 0) {
            const int lf = p.indexOf(m_lfDashBoundary, qMax(at - 1, 0));
            if (lf >= 0)
                dash = lf + 1;
        }
        if (dash < 0) {
            // A delimiter may be cut off by the end of what has arrived.
            if (atEnd)
                return -1;
            if (at == 0 && m_lineStart && size < dashSize && m_lfDashBoundary.mid(1).startsWith(p)) {
                needMore = true;
                return 0;
            }
            for (int tail = qMax(at - 1, qMax(0, size - m_lfDashBoundary.size() + 1)); tail < size; ++tail) {
                if (m_lfDashBoundary.startsWith(QByteArray::fromRawData(p.constData() + tail, size - tail))) {
                    needMore = true;
                    return tail + 1;
                }
            }
            return -1;
        }
        int pos = dash + dashSize;
        if (pos + 1 < size && p.at(pos) == '-' && p.at(pos + 1) == '-') {
            closing = true;
            lineEnd = size;
            return dash;
        }
        if (pos + 1 >= size && !atEnd) {
            needMore = true;
            return dash;
        }
        while (pos < size && isPadding(p.at(pos)))
            ++pos;
        if (pos == size) {
            if (!atEnd) {
                needMore = true;
                return dash;
            }
            closing = true;
            lineEnd = size;
            return dash;
        }
        if (p.at(pos) == '\r') {
            if (pos + 1 == size && !atEnd) {
                needMore = true;
                return dash;
            }
            if (pos + 1 < size && p.at(pos + 1) == '\n') {
                lineEnd = pos + 2;
                return dash;
            }
        } else if (p.at(pos) == '\n') {
            lineEnd = pos + 1;
            return dash;
        }
        // Not a delimiter line: the boundary text goes on, or other text follows.
        at = dash + 1;
    }
    return -1;
}

void MultipartFileReceiver::startPart()
{
    m_part = Part();
    m_part.boundary = m_boundary;
    m_file.reset();
    m_written = 0;
    m_declaredLength = -1;
    m_delimiterInData = false;
    m_state = State::Headers;
}

bool MultipartFileReceiver::writeData(const char* data, int size)
{
    if (size <= 0)
        return true;
    if (!m_file) {
        const QString path = QDir(m_folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_file = std::make_unique<QFile>(path);
        // Large writes go to the file as they are; Qt's buffer would only
        // copy them once more.
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            fail(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + m_file->errorString());
            return false;
        }
        m_files.append(path);
        m_part.filePath = path;
    }
    if (m_file->write(data, size) != size) {
        fail(QStringLiteral("cannot write ") + m_file->fileName() + QStringLiteral(": ") + m_file->errorString());
        return false;
    }
    m_written += size;
    return true;
}

void MultipartFileReceiver::endPart(int dataEnd, int lineEnd, bool closing)
{
    if (!writeData(m_pending.constData(), dataEnd))
        return;
    if (m_file) {
        m_file->close();
        if (m_file->error() != QFileDevice::NoError) {
            fail(QStringLiteral("cannot write ") + m_file->fileName() + QStringLiteral(": ") + m_file->errorString());
            return;
        }
        m_file.reset();
    }
    m_parts.append(m_part);
    dropPending(lineEnd);
    if (closing) {
        m_state = State::Closed;
        m_pending.clear();
        return;
    }
    startPart();
}

void MultipartFileReceiver::consume(bool atEnd)
{
    const auto drop = [this](int count) { dropPending(count); };
    // Where the data before a delimiter ends: the line end before it belongs
    // to the delimiter.
    const auto dataEndBefore = [this](int dash) {
        int end = dash > 0 ? dash - 1 : 0;
        if (m_crlf && end > 0 && m_pending.at(end - 1) == '\r')
            --end;
        return end;
    };

    while (!m_failed && m_state != State::Closed) {
        int lineEnd = 0;
        bool closing = false;
        bool needMore = false;
        if (m_state == State::Preamble) {
            const int dash = findDelimiter(0, atEnd, lineEnd, closing, needMore);
            if (dash < 0) {
                // Only a tail that may start a delimiter is worth keeping.
                drop(m_pending.size() - m_lfDashBoundary.size());
                return;
            }
            if (needMore) {
                drop(dash);
                return;
            }
            if (closing) {
                m_state = State::Closed;
                m_pending.clear();
                return;
            }
            // The body keeps the line ends of its first delimiter line.
            m_crlf = lineEnd >= 2 && m_pending.at(lineEnd - 2) == '\r';
            drop(lineEnd);
            startPart();
            continue;
        }

        if (m_state == State::Headers) {
            const int dash = findDelimiter(0, atEnd, lineEnd, closing, needMore);
            const bool delimiterKnown = dash >= 0 && !needMore;
            const int contentEnd = delimiterKnown ? dataEndBefore(dash) : m_pending.size();
            int headerEnd = 0;
            // A lone CR may still become the line end that starts the data.
            int dataStart = -1;
            if (!(m_pending == "\r" && !atEnd))
                dataStart = partDataStart(m_pending, headerEnd);
            if (dataStart >= 0 && dataStart > contentEnd && delimiterKnown) {
                // The blank line reaches into the delimiter's own line end.
                dataStart = -1;
            }
            if (dataStart < 0) {
                if (delimiterKnown) {
                    // A part of headers only.
                    m_part.headers = parsePartHeaders(m_pending.left(contentEnd));
                    endPart(0, lineEnd, closing);
                    continue;
                }
                if (m_pending.size() > maxHeaderBlock) {
                    fail(QStringLiteral("a part's header block has no end"));
                    return;
                }
                if (atEnd)
                    m_pending.clear();
                return;
            }
            m_part.headers = parsePartHeaders(m_pending.left(headerEnd));
            bool lengthOk = false;
            const qint64 declared = m_part.headers.getHeaderValue(Headers::ContentLength).toLongLong(&lengthOk);
            m_declaredLength = lengthOk && declared >= 0 ? declared : -1;
            drop(dataStart);
            m_state = State::Data;
            continue;
        }

        // Data: everything up to the next delimiter goes into the part's file.
        int from = 0;
        int dash = -1;
        while (true) {
            dash = findDelimiter(from, atEnd, lineEnd, closing, needMore);
            if (dash < 0 || needMore)
                break;
            const qint64 offset = m_written + dataEndBefore(dash);
            // A part that declares its length ends there; a delimiter-like
            // line inside its data is data.
            if (m_declaredLength >= 0 && offset < m_declaredLength) {
                m_delimiterInData = true;
                from = dash + 1;
                continue;
            }
            if (m_declaredLength >= 0 && offset > m_declaredLength && m_delimiterInData) {
                fail(QStringLiteral("a part is not as long as it declares"));
                return;
            }
            break;
        }
        if (dash >= 0 && !needMore) {
            endPart(dataEndBefore(dash), lineEnd, closing);
            continue;
        }
        if (atEnd) {
            // The body broke off inside this part: it is not complete.
            m_file.reset();
            m_pending.clear();
            return;
        }
        // Keep what may still turn out to be a delimiter with its line end.
        int keep = m_lfDashBoundary.size() + 1;
        if (needMore && m_pending.size() - dash > maxHeaderBlock) {
            fail(QStringLiteral("a delimiter line has no end"));
            return;
        }
        if (needMore)
            keep = qMax(keep, m_pending.size() - qMax(dash - 2, 0));
        const int certain = m_pending.size() - keep;
        if (certain > 0) {
            if (!writeData(m_pending.constData(), certain))
                return;
            drop(certain);
        }
        return;
    }
}

} // namespace Http
