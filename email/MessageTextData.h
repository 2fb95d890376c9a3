#pragma once

#include "email/MessagePart.h"

namespace Email {

// A text part in "utf-8": "text/plain" or "text/html".
class MessageTextData : public MessagePart
{
public:
    MessageTextData(QString text = QString(), bool html = false);

    void setLikePlain(const QString& text);
    void setLikeHtml(const QString& text);
    QString getData() const { return m_text; }

    void writeContent(QIODevice& device) const override;

private:
    QString m_text;
};

} // namespace Email
