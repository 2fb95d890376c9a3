/*
 * Builds an e-mail with a sender, recipient lists, a subject and a related multipart body, and
 * writes it as header lines followed by the body. writeToDevice formats From, To, Cc and Subject
 * with the header encoding, adds MIME-Version, and then lets the body write itself. Bcc recipients
 * appear in no header; they reach the server only through getRecipients.
 */
#include "email/Message.h"

#include "email/QuotedPrintable.h"

#include <QBuffer>

namespace Email {

Message::Message()
    : m_content(QSharedPointer<MessageMultiPart>::create(MessageMultiPart::Related)),
      m_headerEncoding(MessagePart::Encoding8Bit)
{
}

void Message::addTo(const QStringList& addresses)
{
    for (const QString& a : addresses)
        m_to.append(Correspondent(a));
}

void Message::addCc(const QStringList& addresses)
{
    for (const QString& a : addresses)
        m_cc.append(Correspondent(a));
}

void Message::addBcc(const QStringList& addresses)
{
    for (const QString& a : addresses)
        m_bcc.append(Correspondent(a));
}

void Message::addRecipient(const Correspondent& c, RecipientType type)
{
    switch (type) {
    case To: m_to.append(c); break;
    case Cc: m_cc.append(c); break;
    case Bcc: m_bcc.append(c); break;
    }
}

void Message::addRecipient(const QString& address, const QString& name, RecipientType type)
{
    addRecipient(Correspondent(address, name), type);
}

QVector<Correspondent> Message::getRecipients(RecipientType type) const
{
    switch (type) {
    case Cc: return m_cc;
    case Bcc: return m_bcc;
    default: return m_to;
    }
}

QVector<Correspondent> Message::getRecipients() const
{
    return m_cc + m_bcc + m_to;
}

QByteArray Message::format(const QString& text, MessagePart::Encoding encoding)
{
    if (text.isEmpty())
        return QByteArray();
    switch (encoding) {
    case MessagePart::EncodingBase64:
        // An encoded word: "é" is UTF-8 C3 A9, which gives " =?utf-8?B?w6k=?=".
        return " =?utf-8?B?" + text.toUtf8().toBase64() + "?=";
    case MessagePart::EncodingQuotedPrintable: {
        QString escaped = QuotedPrintable::encode(QString::fromLatin1(text.toUtf8()));
        // These replacements run on the encoder's output, so spaces become '_' and ':' becomes
        // "=3A" inside the encoded word.
        escaped.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QStringLiteral("=3A"));
        return " =?utf-8?Q?" + escaped.toLatin1() + "?=";
    }
    default:
        // Any other encoding writes plain UTF-8, with line-break characters turned into blanks.
        return " " + HeaderLines::singleLine(text).toUtf8();
    }
}

QByteArray Message::formatAddress(const Correspondent& c, MessagePart::Encoding encoding)
{
    // The address itself is never encoded; only the name follows the chosen encoding.
    return format(c.getName(), encoding) + " <" + HeaderLines::singleLine(c.getEmailAddress()).toUtf8() + ">";
}

void Message::writeToDevice(QIODevice& device) const
{
    HeaderLines lines;
    lines.add(HeaderNames::From, QString::fromUtf8(formatAddress(m_sender, m_headerEncoding)));
    for (const Correspondent& c : m_to)
        lines.add(HeaderNames::To, QString::fromUtf8(formatAddress(c, m_headerEncoding)));
    for (const Correspondent& c : m_cc)
        lines.add(HeaderNames::CarbonCopy, QString::fromUtf8(formatAddress(c, m_headerEncoding)));
    lines.add(HeaderNames::Subject, QString::fromUtf8(format(m_subject, m_headerEncoding)));
    lines.setMimeVersion();

    device.write(lines.toByteArray());
    // The body follows the header lines directly; no blank line is written here.
    m_content->writeToDevice(device);
}

QString Message::toString() const
{
    QByteArray bytes;
    // Writes into memory through the same path used for sending.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeToDevice(buffer);
    return QString::fromUtf8(bytes.constData());
}

} // namespace Email
