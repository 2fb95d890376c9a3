#include "core/JsonText.h"

namespace {
char jsonHexDigit(unsigned int value)
{
    value &= 0xf;
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

void appendJsonUnicodeEscape(QByteArray& out, unsigned int code)
{
    const char escape[] = {'\\', 'u', jsonHexDigit(code >> 12), jsonHexDigit(code >> 8), jsonHexDigit(code >> 4), jsonHexDigit(code)};
    out.append(escape, sizeof escape);
}
} // namespace

void JsonText::appendEscaped(QByteArray& out, const QString& text)
{
    const QChar* at = text.constData();
    const QChar* const end = at + text.size();
    while (at != end) {
        const char16_t unit = at->unicode();
        ++at;
        if (unit < 0x80) {
            switch (unit) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            default:
                if (unit < 0x20) {
                    appendJsonUnicodeEscape(out, unit);
                } else {
                    out.append(static_cast<char>(unit));
                }
            }
        } else if (unit < 0x800) {
            out.append(static_cast<char>(0xc0 | (unit >> 6)));
            out.append(static_cast<char>(0x80 | (unit & 0x3f)));
        } else if (QChar::isHighSurrogate(unit) && at != end && at->isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(unit, at->unicode());
            ++at;
            out.append(static_cast<char>(0xf0 | (code >> 18)));
            out.append(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out.append(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (QChar::isSurrogate(unit)) {
            appendJsonUnicodeEscape(out, unit);
        } else {
            out.append(static_cast<char>(0xe0 | (unit >> 12)));
            out.append(static_cast<char>(0x80 | ((unit >> 6) & 0x3f)));
            out.append(static_cast<char>(0x80 | (unit & 0x3f)));
        }
    }
}

void JsonText::key(const QString& name)
{
    next();
    m_text.append('"');
    appendEscaped(m_text, name);
    m_text.append("\": ", 3);
    m_afterKey = true;
}

void JsonText::value(const QString& text)
{
    next();
    m_text.append('"');
    appendEscaped(m_text, text);
    m_text.append('"');
}

void JsonText::value(qint64 number)
{
    next();
    m_text.append(QByteArray::number(number));
}

QByteArray JsonText::take()
{
    m_filled.clear();
    m_afterKey = false;
    QByteArray text;
    text.swap(m_text);
    return text;
}

void JsonText::open(char bracket)
{
    next();
    m_text.append(bracket);
    m_text.append('\n');
    m_filled.push_back(false);
}

void JsonText::close(char bracket)
{
    if (m_filled.back())
        m_text.append('\n');
    m_filled.pop_back();
    indent(m_filled.size());
    m_text.append(bracket);
    if (m_filled.empty())
        m_text.append('\n');
}

void JsonText::next()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_filled.empty())
        return;
    if (m_filled.back())
        m_text.append(",\n", 2);
    m_filled.back() = true;
    indent(m_filled.size());
}

void JsonText::indent(std::size_t depth)
{
    m_text.append(static_cast<int>(4 * depth), ' ');
}
