/*
 * Builds indented JSON text in a QByteArray: key() and each value() first call next(), which
 * writes the comma, newline and indentation for the innermost open container, while open() and
 * close() push and pop one flag per nesting level telling whether it already holds an element.
 * Strings are escaped and encoded to UTF-8 by appendEscaped through a 512-byte stack buffer
 * appended in runs. take() hands the text over and clears the nesting state for reuse.
 */
#include "core/JsonText.h"

namespace {
char jsonHexDigit(unsigned int value)
{
    value &= 0xf;
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

// Bytes gathered on the stack and appended to the text in runs: appending
// them one at a time took a sixth of a study page's time.
class EscapedBytes
{
public:
    explicit EscapedBytes(QByteArray& out) : m_out(out) {}
    // Buffered bytes reach the output only here or when room runs short, so the text is complete
    // once this object goes out of scope.
    ~EscapedBytes() { flush(); }
    // Room for the longest escape of one UTF-16 unit (or of a pair).
    char* room()
    {
        if (m_size > static_cast<int>(sizeof m_bytes) - 6)
            flush();
        return m_bytes + m_size;
    }
    void wrote(int count) { m_size += count; }
    void put(char a)
    {
        *room() = a;
        wrote(1);
    }
    void put(char a, char b)
    {
        char* at = room();
        at[0] = a;
        at[1] = b;
        wrote(2);
    }
    void unicodeEscape(unsigned int code)
    {
        char* at = room();
        at[0] = '\\';
        at[1] = 'u';
        at[2] = jsonHexDigit(code >> 12);
        at[3] = jsonHexDigit(code >> 8);
        at[4] = jsonHexDigit(code >> 4);
        at[5] = jsonHexDigit(code);
        wrote(6);
    }

private:
    void flush()
    {
        m_out.append(m_bytes, m_size);
        m_size = 0;
    }
    QByteArray& m_out;
    char m_bytes[512];
    int m_size = 0;
};
} // namespace

void JsonText::appendEscaped(QByteArray& out, const QString& text)
{
    EscapedBytes bytes(out);
    const QChar* at = text.constData();
    const QChar* const end = at + text.size();
    while (at != end) {
        const char16_t unit = at->unicode();
        ++at;
        if (unit < 0x80) {
            switch (unit) {
            case '"': bytes.put('\\', '"'); break;
            case '\\': bytes.put('\\', '\\'); break;
            case '\b': bytes.put('\\', 'b'); break;
            case '\f': bytes.put('\\', 'f'); break;
            case '\n': bytes.put('\\', 'n'); break;
            case '\r': bytes.put('\\', 'r'); break;
            case '\t': bytes.put('\\', 't'); break;
            default:
                if (unit < 0x20)
                    bytes.unicodeEscape(unit);
                else
                    bytes.put(static_cast<char>(unit));
            }
        } else if (unit < 0x800) {
            // Two-byte UTF-8, e.g. U+00E9 gives 0xc3 0xa9.
            bytes.put(static_cast<char>(0xc0 | (unit >> 6)), static_cast<char>(0x80 | (unit & 0x3f)));
        } else if (QChar::isHighSurrogate(unit) && at != end && at->isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(unit, at->unicode());
            ++at;
            char* utf8 = bytes.room();
            utf8[0] = static_cast<char>(0xf0 | (code >> 18));
            utf8[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            utf8[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            utf8[3] = static_cast<char>(0x80 | (code & 0x3f));
            bytes.wrote(4);
        } else if (QChar::isSurrogate(unit)) {
            bytes.unicodeEscape(unit);
        } else {
            char* utf8 = bytes.room();
            utf8[0] = static_cast<char>(0xe0 | (unit >> 12));
            utf8[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            utf8[2] = static_cast<char>(0x80 | (unit & 0x3f));
            bytes.wrote(3);
        }
    }
}

void JsonText::key(const QString& name)
{
    next();
    m_text.append('"');
    appendEscaped(m_text, name);
    m_text.append("\": ", 3);
    // The following value's next() then adds no comma or indentation, so it stays on the key's
    // line.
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
    // A container that got elements ends its last line first; an empty one becomes the opening
    // bracket, a newline and the indented closing bracket.
    if (m_filled.back())
        m_text.append('\n');
    m_filled.pop_back();
    indent(m_filled.size());
    m_text.append(bracket);
    // Only the outermost container ends with a newline.
    if (m_filled.empty())
        m_text.append('\n');
}

void JsonText::next()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // Top-level values get neither separator nor indentation.
    if (m_filled.empty())
        return;
    // The first element of a container gets no comma; every later one starts with ",\n".
    if (m_filled.back())
        m_text.append(",\n", 2);
    m_filled.back() = true;
    indent(m_filled.size());
}

void JsonText::indent(std::size_t depth)
{
    // Four spaces per nesting level.
    m_text.append(static_cast<int>(4 * depth), ' ');
}
