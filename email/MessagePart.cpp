/*
 * Serializes one MIME part. writeToDevice builds the Content-Type value with its name, charset and
 * boundary parameters, writes the header lines and a blank line, then calls the virtual
 * writeContent so that a subclass can supply its own bytes. The two-argument writeContent applies
 * the part's transfer encoding and ends the content with CRLF. toString runs the same path into an
 * in-memory buffer.
 */
#include "email/MessagePart.h"

#include "email/ContentFormatter.h"

#include <QBuffer>

namespace Email {

MessagePart::MessagePart(QString id, QString name, QString contentType, QString charset, QString boundary,
                         Encoding encoding)
    : m_id(std::move(id)),
      m_name(std::move(name)),
      m_contentType(std::move(contentType)),
      m_charset(std::move(charset)),
      m_boundary(std::move(boundary)),
      m_encoding(encoding)
{
}

QString MessagePart::encodingText(Encoding encoding)
{
    switch (encoding) {
    case Encoding7Bit: return QStringLiteral("7bit");
    case Encoding8Bit: return QStringLiteral("8bit");
    case EncodingBase64: return QStringLiteral("base64");
    case EncodingQuotedPrintable: return QStringLiteral("quoted-printable");
    }
    return QString();
}

QString MessagePart::toString() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeToDevice(buffer);
    return QString::fromUtf8(bytes.constData());
}

void MessagePart::writeToDevice(QIODevice& device) const
{
    QString type = m_contentType;
    // Double quotes are removed so that the quoted value cannot end early; a"b.txt becomes
    // name="ab.txt".
    if (!m_name.isEmpty())
        type += QStringLiteral("; name=\"%1\"").arg(QString(m_name).remove(QLatin1Char('"')));
    if (!m_charset.isEmpty())
        type += QStringLiteral("; charset=") + m_charset;
    if (!m_boundary.isEmpty())
        type += QStringLiteral("; boundary=") + m_boundary;

    HeaderLines lines;
    if (!m_id.isEmpty())
        lines.add(HeaderNames::ContentId, QStringLiteral("<%1>").arg(m_id));
    const QString encoding = encodingText(m_encoding);
    // An encoding outside the four known values gives empty text, and then no
    // Content-Transfer-Encoding line is written.
    if (!encoding.isEmpty())
        lines.add(HeaderNames::ContentTransferEncoding, encoding);
    lines.add(HeaderNames::ContentType, type);
    // Headers added through extraHeaders come after the built-in ones.
    lines.add(m_headers);

    device.write(lines.toByteArray());
    device.write("\r\n");
    // This is a virtual call, so an override such as the text part's decides which bytes go out.
    writeContent(device);
}

void MessagePart::writeContent(QIODevice& device) const
{
    writeContent(device, m_content);
}

void MessagePart::writeContent(QIODevice& device, const QByteArray& bytes) const
{
    switch (m_encoding) {
    case Encoding7Bit:
    case Encoding8Bit:
        device.write(bytes);
        break;
    case EncodingBase64:
        // Base64 and quoted-printable output both use a line length of 76.
        ContentFormatter::writeBase64(device, bytes, 76);
        break;
    case EncodingQuotedPrintable:
        ContentFormatter::writeQuotedPrintable(device, bytes, 76);
        break;
    }
    // Every encoding ends the content with CRLF.
    device.write("\r\n");
}

} // namespace Email
