#include "http-server/MultipartRequest.h"

#include "http-server/Request.h"

namespace Http {

QString multipartRelatedBoundary(const QString& contentType)
{
    // Parameters are split by hand: a quoted value may hold ";".
    const int semicolon = contentType.indexOf(QLatin1Char(';'));
    if (semicolon < 0
        || contentType.left(semicolon).trimmed().compare(QLatin1String("multipart/related"), Qt::CaseInsensitive) != 0)
        return QString();
    int pos = semicolon + 1;
    const int size = contentType.size();
    while (pos < size) {
        while (pos < size && (contentType.at(pos).isSpace() || contentType.at(pos) == QLatin1Char(';')))
            ++pos;
        const int equals = contentType.indexOf(QLatin1Char('='), pos);
        if (equals < 0)
            return QString();
        const QString name = contentType.mid(pos, equals - pos).trimmed();
        pos = equals + 1;
        QString value;
        if (pos < size && contentType.at(pos) == QLatin1Char('"')) {
            ++pos;
            while (pos < size && contentType.at(pos) != QLatin1Char('"')) {
                if (contentType.at(pos) == QLatin1Char('\\') && pos + 1 < size)
                    ++pos;
                value += contentType.at(pos++);
            }
            ++pos;
        } else {
            const int end = contentType.indexOf(QLatin1Char(';'), pos);
            value = contentType.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end < 0 ? size : end;
        }
        if (name.compare(QLatin1String("boundary"), Qt::CaseInsensitive) == 0)
            return value;
        while (pos < size && contentType.at(pos) != QLatin1Char(';'))
            ++pos;
    }
    return QString();
}

namespace {

// Where the line holding a delimiter ends (just after its LF), or -1 when
// `dashBoundary` at `at` is not a delimiter line: it must be followed by
// optional padding and a line end, or by "--" for the closing one. `closing`
// tells which. A delimiter at the very end of the body counts as closing.
int delimiterLineEnd(const QByteArray& body, int at, const QByteArray& dashBoundary, bool& closing)
{
    int pos = at + dashBoundary.size();
    closing = false;
    if (pos + 1 < body.size() && body.at(pos) == '-' && body.at(pos + 1) == '-') {
        closing = true;
        return body.size();
    }
    while (pos < body.size() && isPadding(body.at(pos)))
        ++pos;
    if (pos == body.size()) {
        closing = true;
        return pos;
    }
    if (body.at(pos) == '\r' && pos + 1 < body.size() && body.at(pos + 1) == '\n')
        return pos + 2;
    if (body.at(pos) == '\n')
        return pos + 1;
    return -1;
}

// The next delimiter at or after `from`: "--boundary" at the start of a line
// (the line end before it belongs to the delimiter, not to the data). Returns
// the index of "--" or -1.
int findDelimiter(const QByteArray& body, int from, const QByteArray& dashBoundary, int& lineEnd, bool& closing)
{
    for (int at = body.indexOf(dashBoundary, from); at >= 0; at = body.indexOf(dashBoundary, at + 1)) {
        if (at != 0 && body.at(at - 1) != '\n')
            continue;
        lineEnd = delimiterLineEnd(body, at, dashBoundary, closing);
        if (lineEnd >= 0)
            return at;
    }
    return -1;
}

} // namespace

Headers parsePartHeaders(const QByteArray& block)
{
    Headers headers;
    for (QByteArray line : block.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(colon)).trimmed();
        QString value = QString::fromUtf8(line.mid(colon + 1));
        value.remove(QLatin1Char(' '));
        value.remove(QLatin1Char('\t'));
        if (!name.isEmpty() && !value.isEmpty())
            headers.addHeader(name, value);
    }
    return headers;
}

int partDataStart(const QByteArray& content, int& headerEnd)
{
    headerEnd = 0;
    if (content.startsWith("\r\n"))
        return 2;
    if (content.startsWith('\n'))
        return 1;
    const int crlf = content.indexOf("\r\n\r\n");
    const int lf = content.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        headerEnd = crlf;
        return crlf + 4;
    }
    if (lf >= 0) {
        headerEnd = lf;
        return lf + 2;
    }
    return -1;
}

QVector<Part> parseMultipartRequest(const Request& request, PartData mode)
{
    QVector<Part> parts;
    const QString boundary = multipartRelatedBoundary(request.headers.getHeaderValue(Headers::ContentType));
    if (boundary.isEmpty())
        return parts;
    const QByteArray& body = request.body;
    const QByteArray dashBoundary = "--" + boundary.toUtf8();

    int lineEnd = 0;
    bool closing = false;
    // Whatever precedes the first delimiter is preamble.
    int delimiter = findDelimiter(body, 0, dashBoundary, lineEnd, closing);
    // A body keeps the line ends of its first delimiter line: only where they
    // are CRLF does a CR before a delimiter belong to it; in a body of bare LF
    // line ends a CR there is the last byte of the part's data.
    const bool crlf = delimiter >= 0 && lineEnd >= 2 && body.at(lineEnd - 1) == '\n' && body.at(lineEnd - 2) == '\r';
    while (delimiter >= 0 && !closing) {
        const int partStart = lineEnd;
        // The search starts at the LF that ended the delimiter line, so that an
        // empty part (the next delimiter right on the following line) is found.
        int nextEnd = 0;
        bool nextClosing = false;
        int next = findDelimiter(body, partStart - 1, dashBoundary, nextEnd, nextClosing);
        if (next < 0)
            break; // the body broke off inside this part
        // The part ends before the line end that precedes the next delimiter.
        int partEnd = next - 1;
        if (crlf && partEnd > partStart && body.at(partEnd - 1) == '\r')
            --partEnd;
        if (partEnd < partStart)
            partEnd = partStart;
        // Only the headers are read out of the body; the data is taken once.
        const QByteArray content = QByteArray::fromRawData(body.constData() + partStart, partEnd - partStart);

        // Headers end at the first empty line; a part without one is headers only.
        Part part;
        part.boundary = boundary;
        int headerEnd = 0;
        const int dataStart = partDataStart(content, headerEnd);
        if (dataStart < 0)
            headerEnd = content.size();
        part.headers = parsePartHeaders(content.left(headerEnd));
        if (dataStart >= 0) {
            int dataSize = content.size() - dataStart;
            // Data that holds a line looking like a delimiter ends early; a
            // declared length that reaches a real delimiter wins then.
            bool lengthOk = false;
            const qint64 declared = part.headers.getHeaderValue(Headers::ContentLength).toLongLong(&lengthOk);
            const qint64 absolute = qint64(partStart) + dataStart;
            if (lengthOk && declared > dataSize && absolute + declared < body.size()) {
                int after = int(absolute + declared);
                if (body.at(after) == '\r')
                    ++after;
                if (after < body.size() && body.at(after) == '\n') {
                    int candidateEnd = 0;
                    bool candidateClosing = false;
                    const int candidate = findDelimiter(body, after, dashBoundary, candidateEnd, candidateClosing);
                    if (candidate == after + 1) {
                        dataSize = int(declared);
                        next = candidate;
                        nextEnd = candidateEnd;
                        nextClosing = candidateClosing;
                    }
                }
            }
            part.data = mode == PartData::Referenced
                            ? QByteArray::fromRawData(body.constData() + absolute, dataSize)
                            : QByteArray(body.constData() + absolute, dataSize);
        }
        parts.append(part);

        delimiter = next;
        lineEnd = nextEnd;
        closing = nextClosing;
    }
    return parts;
}

} // namespace Http
