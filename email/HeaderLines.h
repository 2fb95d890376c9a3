#pragma once

#include <QByteArray>
#include <QMultiMap>
#include <QString>

namespace Email {

namespace HeaderNames {
const QString From = QStringLiteral("from");
const QString To = QStringLiteral("to");
const QString CarbonCopy = QStringLiteral("cc");
const QString Subject = QStringLiteral("subject");
const QString ContentType = QStringLiteral("content-type");
const QString ContentTransferEncoding = QStringLiteral("content-transfer-encoding");
const QString ContentId = QStringLiteral("content-id");
const QString MimeVersion = QStringLiteral("MIME-Version");
} // namespace HeaderNames

// Header lines of a message or part, ordered by name (code unit by code unit,
// so "MIME-Version" sorts before the lower-case names); lines of one name come
// out newest first. Every value is one whole line: nothing is split at commas.
class HeaderLines
{
public:
    void add(const QString& name, const QString& value);
    void add(const HeaderLines& other);
    void setMimeVersion();
    bool isEmpty() const { return m_lines.isEmpty(); }

    // name ": " value CR LF for every line; no blank line at the end.
    QByteArray toByteArray() const;

    // CR, LF and NUL would end the line early and let a value add headers of
    // its own; they become blanks wherever a header value is built.
    static QString singleLine(const QString& value);

private:
    QMultiMap<QString, QString> m_lines;
};

} // namespace Email
