/*
 * Keeps header lines in a multimap sorted by name and writes them out as name-colon-value lines.
 * The name-and-value add cleans CR, LF and NUL out of both before storing them.
 */
#include "email/HeaderLines.h"

namespace Email {

void HeaderLines::add(const QString& name, const QString& value)
{
    // A repeated name adds another line rather than replacing the first one.
    m_lines.insert(singleLine(name), singleLine(value));
}

void HeaderLines::add(const HeaderLines& other)
{
    // Walk backwards so that lines of one name keep their relative order.
    for (auto it = other.m_lines.constEnd(); it != other.m_lines.constBegin();) {
        --it;
        // The lines were already cleaned when they were added to the other set, so they are
        // inserted as they are.
        m_lines.insert(it.key(), it.value());
    }
}

void HeaderLines::setMimeVersion()
{
    // Removing first leaves exactly one MIME-Version line, however often this is called.
    m_lines.remove(HeaderNames::MimeVersion);
    m_lines.insert(HeaderNames::MimeVersion, QStringLiteral("1.0"));
}

QByteArray HeaderLines::toByteArray() const
{
    QByteArray out;
    for (auto it = m_lines.constBegin(); it != m_lines.constEnd(); ++it) {
        out += it.key().toUtf8();
        out += ": ";
        out += it.value().toUtf8();
        out += "\r\n";
    }
    return out;
}

QString HeaderLines::singleLine(const QString& value)
{
    QString out = value;
    for (QChar& c : out) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace Email
