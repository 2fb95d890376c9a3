/*
 * A text part whose string is turned into bytes by the codec named in its charset when it is
 * written. setLikePlain and setLikeHtml replace the text and the content type together.
 */
#include "email/MessageTextData.h"

#include <QTextCodec>
#include <QTextEncoder>

#include <memory>

namespace Email {

MessageTextData::MessageTextData(QString text, bool html)
    : MessagePart(QString(), QString(), html ? QStringLiteral("text/html") : QStringLiteral("text/plain"),
                  QStringLiteral("utf-8"), QString(), Encoding8Bit),
      m_text(std::move(text))
{
}

void MessageTextData::setLikePlain(const QString& text)
{
    m_text = text;
    m_contentType = QStringLiteral("text/plain");
}

void MessageTextData::setLikeHtml(const QString& text)
{
    m_text = text;
    m_contentType = QStringLiteral("text/html");
}

void MessageTextData::writeContent(QIODevice& device) const
{
    QTextCodec* codec = QTextCodec::codecForName(m_charset.toLatin1());
    // An unknown charset name falls back to UTF-8, while the Content-Type header still shows
    // m_charset.
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    // The encoder's default flags write the byte-order mark first (EF BB BF for UTF-8).
    std::unique_ptr<QTextEncoder> encoder(codec->makeEncoder());
    // The codec's bytes then go through the base class's transfer encoding.
    MessagePart::writeContent(device, encoder->fromUnicode(m_text));
}

} // namespace Email
