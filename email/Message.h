/*
 * Declares the e-mail value: a sender, three recipient lists, a subject, a header encoding and a
 * body shared between copies. Adders append as given, with no check of addresses and no removal of
 * duplicates.
 */
#pragma once

#include "email/Correspondent.h"
#include "email/MessageMultiPart.h"

#include <QSharedPointer>
#include <QStringList>
#include <QVector>

class QIODevice;

namespace Email {

// An e-mail: sender, recipients, subject and a multipart body. Copies share
// the body part.
class Message
{
public:
    // Selects which of the three recipient lists a call adds to or reads.
    enum RecipientType : unsigned char { To = 0, Cc = 1, Bcc = 2 };

    Message();

    void setSender(const Correspondent& sender) { m_sender = sender; }
    void setSender(const QString& address, const QString& name) { m_sender = Correspondent(address, name); }
    Correspondent getSender() const { return m_sender; }

    void setSubject(const QString& subject) { m_subject = subject; }
    QString getSubject() const { return m_subject; }

    // Applies to the sender and recipient names and to the subject, not to the addresses.
    void setHeaderEncoding(MessagePart::Encoding encoding) { m_headerEncoding = encoding; }

    void addTo(const Correspondent& c) { m_to.append(c); }
    // Appends the whole list, after any recipients already present.
    void addTo(const QVector<Correspondent>& list) { m_to += list; }
    void addTo(const QStringList& addresses);
    void addTo(const QString& address, const QString& name) { m_to.append(Correspondent(address, name)); }
    void addCc(const Correspondent& c) { m_cc.append(c); }
    void addCc(const QVector<Correspondent>& list) { m_cc += list; }
    void addCc(const QStringList& addresses);
    void addCc(const QString& address, const QString& name) { m_cc.append(Correspondent(address, name)); }
    void addBcc(const Correspondent& c) { m_bcc.append(c); }
    void addBcc(const QVector<Correspondent>& list) { m_bcc += list; }
    void addBcc(const QStringList& addresses);
    // Takes no name, because Bcc recipients are never written into a header.
    void addBcc(const QString& address) { m_bcc.append(Correspondent(address)); }
    void addRecipient(const Correspondent& c, RecipientType type);
    void addRecipient(const QString& address, const QString& name, RecipientType type);

    // Any value other than Cc or Bcc returns the To list.
    QVector<Correspondent> getRecipients(RecipientType type) const;
    // Cc, then Bcc, then To: the order of the RCPT TO commands.
    QVector<Correspondent> getRecipients() const;

    // Parts go into the shared body, so a part added through one copy appears in every copy.
    void addPart(const QSharedPointer<MessagePart>& part) { m_content->addPart(part); }
    QVector<QSharedPointer<MessagePart>> getParts() const { return m_content->getParts(); }

    void writeToDevice(QIODevice& device) const;
    QString toString() const;

    // Header value texts; every non-empty result starts with one blank.
    static QByteArray format(const QString& text, MessagePart::Encoding encoding);
    // The encoded name, then the address in angle brackets.
    static QByteArray formatAddress(const Correspondent& c, MessagePart::Encoding encoding);

private:
    Correspondent m_sender;
    QVector<Correspondent> m_to;
    QVector<Correspondent> m_cc;
    QVector<Correspondent> m_bcc;
    QString m_subject;
    // Created as multipart/related by the constructor and never replaced afterwards.
    QSharedPointer<MessageMultiPart> m_content;
    // Starts as 8-bit, meaning plain text headers, until setHeaderEncoding changes it.
    MessagePart::Encoding m_headerEncoding;
};

} // namespace Email
