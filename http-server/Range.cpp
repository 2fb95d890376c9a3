/*
 * Parses one Range header value and, through resolve, maps it onto a resource's size;
 * requestedByteRange filters a request down to one readable byte range and returns an unrequested
 * Range whenever it drops the header.
 */
#include "http-server/Range.h"

#include "http-server/Headers.h"

#include <QRegularExpression>

namespace Http {

Range::Range(const QString& value)
    : m_requested(!value.isEmpty())
{
    if (!m_requested)
        return;
    static const QRegularExpression pattern(QStringLiteral("(bytes|items)=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch()) {
        m_valid = false;
        return;
    }
    m_bytes = match.capturedRef(1) == QLatin1String("bytes");
    const QStringRef first = match.capturedRef(2);
    const QStringRef second = match.capturedRef(3);
    m_leftOpen = first.isEmpty();
    m_rightOpen = second.isEmpty();
    bool ok = true;
    if (!m_leftOpen) {
        m_left = first.toLongLong(&ok);
        if (!ok) {
            m_valid = false;
            return;
        }
    }
    if (!m_rightOpen) {
        m_right = second.toLongLong(&ok);
        // A last position before the first (bytes=5-3) makes the range invalid, as does a position
        // too large for qint64.
        if (!ok || (!m_leftOpen && m_right < m_left))
            m_valid = false;
    }
}

bool Range::resolve(qint64 size, qint64& first, qint64& last) const
{
    // A suffix: with size 1000, bytes=-200 gives 800 to 999 and bytes=-2000 gives 0 to 999.
    if (m_leftOpen && !m_rightOpen) {
        if (m_right == 0 || size == 0)
            return false;
        first = m_right >= size ? 0 : size - m_right;
        last = size - 1;
        return true;
    }
    first = m_leftOpen ? 0 : m_left;
    if (first >= size)
        return false;
    // With size 1000, bytes=500- and bytes=500-5000 both end at 999, while bytes=1000- already
    // failed above.
    last = m_rightOpen || m_right >= size ? size - 1 : m_right;
    return true;
}

Range requestedByteRange(const Headers& headers, const QString& lastModified)
{
    // The header set splits values at commas: several entries are several
    // ranges.
    const QStringList values = headers.getHeaderValues(Headers::Range);
    if (values.size() != 1)
        return Range(QString());
    const QString condition = headers.getFieldValue(Headers::IfRange).trimmed();
    if (!condition.isEmpty()) {
        const QDateTime asked = parseHttpDate(condition);
        // An unparsable If-Range date, an empty lastModified or any other date drops the range.
        if (!asked.isValid() || lastModified.isEmpty() || asked != parseHttpDate(lastModified))
            return Range(QString());
    }
    // Accepts only the bytes unit with a first position or a suffix length, so bytes=- and items
    // ranges get the whole representation.
    static const QRegularExpression readable(QStringLiteral("^bytes=(\\d+-\\d*|-\\d+)$"));
    const QString value = values.first().trimmed();
    if (!readable.match(value).hasMatch())
        return Range(QString());
    const Range range(value);
    return range.isValid() ? range : Range(QString());
}

} // namespace Http
