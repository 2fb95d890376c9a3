#pragma once

#include "email/HeaderLines.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace Email {

// One MIME part: its header lines, then its content in the part's transfer encoding.
class MessagePart
{
public:
    enum Encoding : unsigned char {
        Encoding7Bit = 0,
        Encoding8Bit = 1,
        EncodingBase64 = 2,
        EncodingQuotedPrintable = 3
    };

    MessagePart(QString id = QString(), QString name = QString(), QString contentType = QString(),
                QString charset = QString(), QString boundary = QString(), Encoding encoding = Encoding8Bit);
    virtual ~MessagePart() = default;

    virtual QString toString() const;
    // Writes the part's content bytes in its encoding.
    virtual void writeContent(QIODevice& device) const;

    // Header lines, the blank line, then the content.
    void writeToDevice(QIODevice& device) const;
    void writeContent(QIODevice& device, const QByteArray& bytes) const;

    static QString encodingText(Encoding encoding);

    HeaderLines& extraHeaders() { return m_headers; }
    void setContent(const QByteArray& content) { m_content = content; }
    QByteArray content() const { return m_content; }
    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString contentType() const { return m_contentType; }
    QString charset() const { return m_charset; }
    QString boundary() const { return m_boundary; }
    Encoding encoding() const { return m_encoding; }
    void setEncoding(Encoding encoding) { m_encoding = encoding; }

protected:
    HeaderLines m_headers;
    QByteArray m_content;
    QString m_id;
    QString m_name;
    QString m_contentType;
    QString m_charset;
    QString m_boundary;
    Encoding m_encoding;
};

} // namespace Email
