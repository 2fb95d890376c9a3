#pragma once

#include "email/MessagePart.h"

#include <QSharedPointer>
#include <QVector>

namespace Email {

class MessageMultiPart : public MessagePart
{
public:
    enum MultiPartType : unsigned char {
        Mixed = 0,
        Digest = 1,
        Alternative = 2,
        Related = 3,
        Report = 4,
        Signed = 5,
        Encrypted = 6
    };

    explicit MessageMultiPart(MultiPartType type = Related);

    void addPart(const QSharedPointer<MessagePart>& part);
    QVector<QSharedPointer<MessagePart>> getParts() const { return m_parts; }
    void setMimeType(MultiPartType type);

    void writeContent(QIODevice& device) const override;

    // 32 lower-case hexadecimal characters: the MD5 of a random 64-bit number.
    static QString newBoundary();

private:
    QVector<QSharedPointer<MessagePart>> m_parts;
};

// "multipart/mixed" ... "multipart/encrypted"; the type must be 0 to 6.
QString getStringType(MessageMultiPart::MultiPartType type);

} // namespace Email
