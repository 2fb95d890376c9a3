/*
 * Implements the multipart body. A MultiPartType maps to its MIME type string, each container gets
 * a random boundary at construction, and writeContent writes every part after a delimiter line,
 * then closes with the final delimiter.
 */
#include "email/MessageMultiPart.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QRandomGenerator>
#include <QStringList>

namespace Email {

QString getStringType(MessageMultiPart::MultiPartType type)
{
    static const QStringList types = {
        QStringLiteral("multipart/mixed"),   QStringLiteral("multipart/digest"),
        QStringLiteral("multipart/alternative"), QStringLiteral("multipart/related"),
        QStringLiteral("multipart/report"),  QStringLiteral("multipart/signed"),
        QStringLiteral("multipart/encrypted")};
    // The enum value is used as an index, so this list must keep the MultiPartType order. An
    // out-of-range value gives an empty string.
    return types.value(type);
}

MessageMultiPart::MessageMultiPart(MultiPartType type)
    : MessagePart(QString(), QString(), getStringType(type), QString(), newBoundary(), Encoding8Bit)
{
}

QString MessageMultiPart::newBoundary()
{
    // A 64-bit random number, hashed with MD5 and hex-encoded, gives a 32-character boundary that
    // is unlikely to occur in any part.
    const quint64 number = QRandomGenerator::global()->generate64();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Md5).toHex());
}

void MessageMultiPart::addPart(const QSharedPointer<MessagePart>& part)
{
    m_parts.append(part);
}

void MessageMultiPart::setMimeType(MultiPartType type)
{
    m_contentType = getStringType(type);
}

void MessageMultiPart::writeContent(QIODevice& device) const
{
    const QByteArray boundary = m_boundary.toLatin1();
    for (const auto& part : m_parts) {
        // Every part is preceded by a "--" boundary line, including the first one.
        device.write("--" + boundary + "\r\n");
        part->writeToDevice(device);
    }
    // The closing delimiter adds "--" after the boundary; it is written even when there are no
    // parts.
    device.write("--" + boundary + "--\r\n");
}

} // namespace Email
