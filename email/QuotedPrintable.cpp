/*
 * Each character is escaped as "=" plus two upper-case hex digits unless it is printable and not
 * "="; decode reverses this.
 */
#include "email/QuotedPrintable.h"

namespace QuotedPrintable {

QString encode(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() * 3);
    for (const QChar c : text) {
        // Only the low byte counts: U+00E9 becomes "=E9", and "=" (0x3D) becomes "=3D".
        const ushort code = c.unicode() & 0xFF;
        if (code >= 32 && code <= 126 && code != '=') {
            out += QChar(code);
        } else {
            out += QLatin1Char('=');
            out += QLatin1Char(hex[code >> 4]);
            out += QLatin1Char(hex[code & 0x0F]);
        }
    }
    return out;
}

QString decode(const QString& text)
{
    QString out;
    int i = 0;
    while (text.size() - i >= 3) {
        if (text.at(i) == QLatin1Char('=')) {
            bool ok = false;
            const int code = text.mid(i + 1, 2).toInt(&ok, 16);
            // A triple with non-hex digits decodes to character 0.
            out += QChar(ok ? code % 256 : 0);
            i += 3;
        } else {
            out += text.at(i);
            ++i;
        }
    }
    // Fewer than three remaining characters are copied as they stand, so a trailing "=4" stays
    // literal.
    out += text.mid(i);
    return out;
}

} // namespace QuotedPrintable
