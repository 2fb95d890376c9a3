#pragma once

#include <QString>

namespace Http {

class Headers;

// The value of a Range header in the units "bytes" or "items", one range
// only. Positions are 64-bit: files and archives pass 2 GiB.
class Range
{
public:
    explicit Range(const QString& value);

    // True also when no value was given.
    bool isValid() const { return m_valid; }
    bool isRequested() const { return m_requested; }
    bool isBytes() const { return m_bytes; }
    // "unit=-N": for bytes, the last N bytes (getRight() holds N).
    bool isLeftOpen() const { return m_leftOpen; }
    // "unit=N-": up to the end.
    bool isRightOpen() const { return m_rightOpen; }
    qint64 getLeft() const { return m_left; }
    qint64 getRight() const { return m_right; }

    // The first and last byte (inclusive) of a resource of `size` bytes that
    // this byte range selects. False when the range cannot be satisfied: a
    // first position at or past the end, or an empty suffix. A last position
    // past the end stops at the end; a suffix longer than the resource
    // selects all of it.
    bool resolve(qint64 size, qint64& first, qint64& last) const;

private:
    bool m_valid = true;
    bool m_requested = false;
    bool m_bytes = false;
    bool m_leftOpen = false;
    bool m_rightOpen = false;
    qint64 m_left = 0;
    qint64 m_right = 0;
};

// The one byte range a request's Range header asks for. A header that
// cannot be read as one satisfiable-in-form byte range (several ranges,
// another unit, no positions, a last position before the first, a number
// too large to count) is ignored, as RFC 9110 lets a server do: the whole
// representation is answered. So is every range when If-Range does not
// name the representation's `lastModified` date exactly: this server sends
// no entity tags, so an If-Range tag never matches, and a resumed download
// of a file that changed gets the whole new file instead of a splice.
Range requestedByteRange(const Headers& headers, const QString& lastModified = QString());

} // namespace Http
