/*
 * Checks how the email classes turn a message into MIME bytes. Message writes its headers and
 * parts to a QIODevice, and the tests compare those bytes with the exact expected wire form. Small
 * helpers serialize into an in-memory buffer and cut out the header block, so header order and
 * content can be checked line by line. Further cases cover the header value encoders, single
 * parts, multipart boundaries, the base64 and quoted-printable line writers, the quoted-printable
 * codec and address validation.
 */
#include "email/ContentFormatter.h"
#include "email/Message.h"
#include "email/MessageTextData.h"
#include "email/QuotedPrintable.h"

#include <QBuffer>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Email;

namespace {

// Serializes the whole message into a QByteArray through a write-only QBuffer, so a test sees
// exactly the bytes writeToDevice emits.
QByteArray written(const Message& m)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    m.writeToDevice(b);
    return bytes;
}

// Keeps the text before the first blank line (CRLF CRLF) and splits it on LF. Each entry therefore
// keeps its trailing CR, which is why callers compare against strings ending in "\r".
QList<QByteArray> headerBlock(const QByteArray& data)
{
    return data.left(data.indexOf("\r\n\r\n")).split('\n');
}

} // namespace

// The boundary is generated per message, so it is read back from the output with a regex for 32
// lowercase hex digits and spliced into the expected text. Everything else must match byte for
// byte, including the header order and the two spaces after "from:", "subject:" and "to:".
TEST(MimeMessage, NotificationHasHeadersPartAndBomInWireOrder)
{
    Message m;
    m.setSender("pacs@example.org", "PACS_Quarvine");
    m.addTo("admin@example.org", "");
    m.setSubject("Server test");
    m.addPart(QSharedPointer<MessageTextData>::create("Test email from PACS_Quarvine.", false));

    const QByteArray data = written(m);
    const QString boundary = m.getParts().isEmpty() ? QString() : QString();
    QRegularExpression re("content-type: multipart/related; boundary=([0-9a-f]{32})\r\n");
    const auto match = re.match(QString::fromUtf8(data));
    ASSERT_TRUE(match.hasMatch()) << data.constData();
    const QByteArray b = match.captured(1).toLatin1();

    // The expected layout is: top-level headers ending in the multipart content type, a blank
    // line, one delimiter, the part's own headers, a blank line, a UTF-8 BOM and the text, then
    // the closing delimiter with two trailing dashes.
    const QByteArray expected = "MIME-Version: 1.0\r\n"
                                "from:  PACS_Quarvine <pacs@example.org>\r\n"
                                "subject:  Server test\r\n"
                                "to:  <admin@example.org>\r\n"
                                "content-transfer-encoding: 8bit\r\n"
                                "content-type: multipart/related; boundary=" + b + "\r\n"
                                "\r\n"
                                "--" + b + "\r\n"
                                "content-transfer-encoding: 8bit\r\n"
                                "content-type: text/plain; charset=utf-8\r\n"
                                "\r\n"
                                "\xEF\xBB\xBFTest email from PACS_Quarvine.\r\n"
                                "--" + b + "--\r\n";
    EXPECT_EQ(expected, data);
    Q_UNUSED(boundary);
}

// The Bcc address never appears in the written bytes, but it is still returned by getRecipients.
// The envelope order there is cc, then bcc, then the to addresses in the order they were added,
// which differs from the header order.
TEST(MimeMessage, RecipientLinesAndEnvelopeOrder)
{
    Message m;
    m.setSender("s@example.org", "");
    m.addTo("first@example.org", "");
    m.addTo("second@example.org", "");
    m.addCc(Correspondent("copy@example.org", "Copy"));
    m.addBcc("hidden@example.org");

    const auto lines = headerBlock(written(m));
    QList<QByteArray> names;
    for (const auto& l : lines)
        names << l.left(l.indexOf(':'));
    // "cc" sorts before "from"; two "to" lines come out newest first.
    EXPECT_EQ((QList<QByteArray>{"MIME-Version", "cc", "from", "subject", "to", "to", "content-transfer-encoding",
                                 "content-type"}),
              names);
    EXPECT_EQ(QByteArray("to:  <second@example.org>\r"), lines.at(4));
    EXPECT_EQ(QByteArray("to:  <first@example.org>\r"), lines.at(5));
    EXPECT_EQ(QByteArray("cc:  Copy <copy@example.org>\r"), lines.at(1));
    EXPECT_FALSE(written(m).contains("hidden@"));

    QStringList order;
    for (const auto& c : m.getRecipients())
        order << c.getEmailAddress();
    EXPECT_EQ((QStringList{"copy@example.org", "hidden@example.org", "first@example.org", "second@example.org"}),
              order);
}

// For base64 and quoted-printable, format yields an encoded word with charset utf-8. For 8bit, the
// text is passed through after a leading space. Empty text gives an empty array under both 8bit
// and base64, not a lone space. In the quoted-printable case "a b:c", the space becomes "_" and
// ":" becomes "=3A".
TEST(MimeMessage, HeaderValueFormatsByEncoding)
{
    struct Case {
        QString text;
        MessagePart::Encoding encoding;
        QByteArray expected;
    } cases[] = {
        {"abc", MessagePart::EncodingBase64, " =?utf-8?B?YWJj?="},
        {"a b:c", MessagePart::EncodingQuotedPrintable, " =?utf-8?Q?a_b=3Ac?="},
        {"one, two, three", MessagePart::Encoding8Bit, " one, two, three"},
        {"", MessagePart::Encoding8Bit, ""},
        {"", MessagePart::EncodingBase64, ""},
        // A line break in a value must not start a header of its own.
        {"Hi\r\nBcc: victim@example.org", MessagePart::Encoding8Bit, " Hi  Bcc: victim@example.org"},
    };
    // In the last case, CR and LF each become one space, which is why two spaces follow "Hi".
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Message::format(c.text, c.encoding)) << c.text.toStdString();

    // With no display name, only the bracketed address follows the leading space.
    EXPECT_EQ(QByteArray(" <a@example.org>"), Message::formatAddress(Correspondent("a@example.org"), MessagePart::Encoding8Bit));
}

// Both the sender name and the recipient address carry line breaks. No header line may begin with
// the text after the break. A subject that was never set is still written, as "subject: " with an
// empty value.
TEST(MimeMessage, EmptyAndInjectedSubjectsStayOneLine)
{
    Message m;
    m.setSender("s@example.org", "Name\nX-Injected: 1");
    m.addTo("a@example.org\r\nBcc: b@example.org", "");
    const auto lines = headerBlock(written(m));
    EXPECT_TRUE(lines.contains("subject: \r"));
    for (const auto& l : lines) {
        EXPECT_FALSE(l.startsWith("X-Injected")) << l.constData();
        EXPECT_FALSE(l.startsWith("Bcc")) << l.constData();
    }
}

// A part with an id, a file name, a MIME type and base64 encoding writes content-id, the transfer
// encoding and a content type carrying the quoted name. The base64 body follows, then two CRLFs.
// An empty text part still writes the BOM followed by one CRLF.
TEST(MimeMessage, PartWithIdAndNameAndEmptyTextBom)
{
    MessagePart part("logo", "logo.png", "image/png", "", "", MessagePart::EncodingBase64);
    part.setContent("PNG");
    const QString text = part.toString();
    EXPECT_EQ(QString("content-id: <logo>\r\ncontent-transfer-encoding: base64\r\n"
                      "content-type: image/png; name=\"logo.png\"\r\n\r\nUE5H\r\n\r\n"),
              text);

    MessageTextData empty("", false);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    empty.writeContent(b);
    EXPECT_EQ(QByteArray("\xEF\xBB\xBF\r\n"), bytes);
}

// Two multipart objects get different boundaries, each 32 lowercase hex digits. The default
// subtype is related, and setMimeType switches it to mixed. With no parts, writeContent emits only
// the closing delimiter.
TEST(MimeMessage, BoundariesAreFreshHexDigests)
{
    MessageMultiPart a, b;
    EXPECT_NE(a.boundary(), b.boundary());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a.boundary()).hasMatch());
    EXPECT_EQ(QString("multipart/related"), a.contentType());
    a.setMimeType(MessageMultiPart::Mixed);
    EXPECT_EQ(QString("multipart/mixed"), a.contentType());
    MessageMultiPart none;
    EXPECT_EQ(("--" + none.boundary() + "--\r\n").toLatin1(), [&] {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        none.writeContent(buf);
        return bytes;
    }());
}

// At width 76, 100 bytes encode to 136 base64 characters (34 groups of 4). They are written as a
// 76-character line and a 60-character line, each ending in CRLF. Splitting on LF therefore gives
// 77, 61 and a trailing empty piece.
TEST(ContentFormatter, Base64AndQuotedPrintableLines)
{
    QByteArray out;
    {
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        ContentFormatter::writeBase64(b, QByteArray(100, 'x'), 76);
    }
    const auto lines = out.split('\n');
    ASSERT_EQ(3, lines.size());
    EXPECT_EQ(77, lines.at(0).size());
    EXPECT_EQ(61, lines.at(1).size());
    EXPECT_TRUE(lines.at(2).isEmpty());

    // Every seventh byte is 0xE9, which forces escapes among the letters. Every output line must
    // fit in 76 characters plus CR. Once each soft break ("=" and its CR) is dropped, the joined
    // lines must decode back to the input.
    QByteArray data;
    for (int i = 0; i < 300; ++i)
        data += char(i % 7 == 0 ? 0xE9 : 'a' + i % 26);
    QByteArray qp;
    {
        QBuffer b(&qp);
        b.open(QIODevice::WriteOnly);
        ContentFormatter::writeQuotedPrintable(b, data, 76);
    }
    QString joined;
    for (const auto& line : qp.split('\n')) {
        EXPECT_LE(line.size(), 77) << line.constData(); // 76 and the CR
        QByteArray l = line;
        if (l.endsWith("=\r"))
            l.chop(2);
        joined += QString::fromLatin1(l);
    }
    EXPECT_EQ(QString::fromLatin1(data), QuotedPrintable::decode(joined));
}

// encode writes "=" and bytes outside printable ASCII, including LF, as "=" plus two uppercase hex
// digits. decode leaves a truncated escape such as "=4" unchanged. "=ZZ", with non-hex digits,
// becomes a NUL character that consumes both digits, so "=ZZx" decodes to NUL followed by "x".
TEST(QuotedPrintable, EncodeDecodeTable)
{
    EXPECT_EQ(QString("a=3Db"), QuotedPrintable::encode("a=b"));
    EXPECT_EQ(QString("=E9=0A"), QuotedPrintable::encode(QString::fromLatin1("\xE9\n")));
    EXPECT_EQ(QString("a=b"), QuotedPrintable::decode("a=3Db"));
    EXPECT_EQ(QString("=4"), QuotedPrintable::decode("=4"));
    EXPECT_EQ(QString(QChar(0)) + "x", QuotedPrintable::decode("=ZZx"));
}

// Both the static form and the member form of emailIsValid are checked. "x.info" passes, while a
// host without a dot, "example.museum" and a string without "@" are all rejected.
TEST(Correspondent, EmailValidity)
{
    EXPECT_TRUE(Correspondent::emailIsValid("john.doe@mail.example.org"));
    EXPECT_TRUE(Correspondent("a-b@x.info").emailIsValid());
    EXPECT_FALSE(Correspondent::emailIsValid("john@localhost"));
    EXPECT_FALSE(Correspondent::emailIsValid("john@example.museum"));
    EXPECT_FALSE(Correspondent::emailIsValid("no-at-sign.example.org"));
}
