/*
 * Runs whole ORM^O01 messages, built as raw text, through the converter's `parse` and checks what
 * comes back. It checks whether the message is accepted, what data was read from it, and for
 * refusals the acknowledgement: its code, the echoed control ID, and the segment, field and error
 * code of its single ERR entry. The cases cover sender clocks, application names, unknown
 * segments, bad bytes and dates, acknowledgement requests, line endings, escapes inside names, and
 * the MSH fields of the acknowledgements the converter writes. Each test builds its own host and
 * converter for version 2.5.1.
 */
#include "Hl7ModelFixtures.h"

#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/OrderMessage.h"
#include "hl7/v251/ERR.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <optional>

using namespace hl7;

namespace {

// Formats a local time as the 14-digit HL7 timestamp placed in MSH-7.
QByteArray stamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}

// An ORM^O01 of version 2.5.1 from "HIS"; `header` replaces the fields
// after MSH-2 up to MSH-9, `pid5` the patient's name, `after` is appended.
QByteArray order(const QByteArray& pid5 = "Doe^John", const QByteArray& after = QByteArray(),
                 const QByteArray& header = "HIS|HOSP|PACS|RAD|20240517083015", const QByteArray& acks = QByteArray())
{
    // `acks` follows MSH-12. So "|||NE|AL" fills MSH-15 and MSH-16, and "||||||8859/1" fills
    // MSH-18.
    return "MSH|^~\\&|" + header + "||ORM^O01|CTRL-1|P|2.5.1" + acks
           + "\rPID|1||PAT-1^^^HOSP^MR||" + pid5
           + "||19800102|M\rPV1|1|O\rORC|NW|ORD-1^HIS|||||^^^20240520093000"
             "\rOBR|1|ORD-1^HIS||CT-HEAD^CT Head^LOCAL||||||||||||||ACC-1||||||CT"
           + after;
}

// Where an acknowledgement places its error. A default `{}` gives an empty segment, field 0 and a
// zero error code.
struct Location
{
    QByteArray segment;
    int field;
    ErrorCode code;
};

// The one error an answer names.
Location errorOf(const MessageACK& ack)
{
    // Records a failure when there is not exactly one ERR segment, but still returns the first
    // entry if one exists.
    EXPECT_EQ(ack.errors().size(), 1u);
    // An answer without ERR data yields the default Location, so the caller's comparisons fail
    // rather than crash.
    if (ack.errors().empty() || ack.errors().front()->data().empty())
        return {};
    const ErrorInfo info = ack.errors().front()->data().front();
    return {info.segmentId, info.fieldPosition, info.errorCode};
}

} // namespace

TEST(RealInput, SendersClocksAndApplicationNamesAsRisSendThem)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const QDateTime now = QDateTime::currentDateTime();
    struct Case
    {
        const char* name;
        QByteArray header;
        bool accepted;
        QString sender;
    };
    // Five minutes ahead of the local clock is accepted, twenty minutes ahead is refused at MSH-7.
    // A timestamp that stops at the hour is accepted. With hierarchic designators, only the first
    // component is returned as the sender.
    const Case cases[] = {
        {"five minutes ahead", "HIS|HOSP|PACS|RAD|" + stamp(now.addSecs(300)), true, "HIS"},
        {"precise to the hour", "HIS|HOSP|PACS|RAD|2024051708", true, "HIS"},
        {"applications in HD form", "HIS^1.2.3.4^ISO|HOSP|PACS^1.2.5^ISO|RAD|20240517083015", true, "HIS"},
        {"twenty minutes ahead", "HIS|HOSP|PACS|RAD|" + stamp(now.addSecs(1200)), false, "HIS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed result = parse(*converter, order("Doe^John", QByteArray(), c.header));
        EXPECT_EQ(result.accepted, c.accepted);
        if (c.accepted) {
            ASSERT_NE(result.message, nullptr);
            EXPECT_EQ(result.message->header()->sender(), c.sender);
        } else {
            ASSERT_NE(result.ack, nullptr);
            EXPECT_EQ(errorOf(*result.ack).field, 7);
        }
    }
}

TEST(RealInput, SegmentsTheGrammarDoesNotKnowAreKeptNotRefused)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const Parsed result = parse(*converter, order("Doe^John", "\rDG1|1||I63^Stroke^I10\rZXY|site data|42"));
    // On failure, the encoded acknowledgement is printed to show why the message was refused.
    ASSERT_TRUE(result.accepted) << (result.ack ? converter->encode(result.ack, nullptr).toStdString() : "");
    auto received = std::dynamic_pointer_cast<OrderMessage>(result.message);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->patient().id, "PAT-1");
    EXPECT_EQ(received->procedureInfo().accessionNumber, "ACC-1");
    ASSERT_FALSE(received->unknownSegments().empty());
    // DG1 and ZXY are both kept; the one added last is last in the list.
    EXPECT_EQ(received->unknownSegments().back()->encodedId(), "ZXY");
    // Stored and read back, the order still holds them.
    const QString stored = converter->encodeToDB(result.message);
    EXPECT_TRUE(stored.contains(QStringLiteral("DG1"))) << stored.toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral("site data"))) << stored.toStdString();
    auto back = converter->decodeFromDB(stored);
    ASSERT_NE(back, nullptr);
    // Encoding the order read back from the database must give the same stored text again.
    EXPECT_EQ(converter->encodeToDB(back), stored);

    // A segment the archive reads stays refused out of place.
    const Parsed misplaced = parse(*converter, order("Doe^John", "\rPID|2||PAT-2^^^HOSP^MR||Roe^Jane"));
    EXPECT_FALSE(misplaced.accepted);
    ASSERT_NE(misplaced.ack, nullptr);
    EXPECT_EQ(errorOf(*misplaced.ack).code, ErrorCode::SegmentSequenceError);
}

TEST(RealInput, EveryMessageThatCannotBeReadIsAnsweredWithItsCause)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    struct Case
    {
        const char* name;
        QByteArray text;
        std::optional<AckCode> answer;
        Location error;
    };
    // In the backslash cases, "O\BRIEN^Pat" opens an escape sequence that is never closed, which
    // is reported as a data type error in PID-5. With MSH-15 NE and MSH-16 AL the error answer is
    // still sent; with both NE no acknowledgement is produced at all. Byte 0xDC alone is not valid
    // UTF-8. A message with only its MSH is refused as a segment sequence error at field 0.
    const Case cases[] = {
        {"unescaped backslash", order("O\\BRIEN^Pat"), AckCode::AE, {"PID", 5, ErrorCode::DataTypeError}},
        {"unescaped backslash, only application answers asked", order("O\\BRIEN^Pat", {}, "HIS|HOSP|PACS|RAD|20240517083015", "|||NE|AL"),
         AckCode::AE, {"PID", 5, ErrorCode::DataTypeError}},
        {"unescaped backslash, no answer asked at all", order("O\\BRIEN^Pat", {}, "HIS|HOSP|PACS|RAD|20240517083015", "|||NE|NE"),
         std::nullopt, {}},
        {"Latin-1 bytes on a UTF-8 link", order("M\xDCLLER^Hans"), AckCode::AE, {"PID", 5, ErrorCode::DataTypeError}},
        {"invalid UTF-8 in the header", order("Doe^John", {}, "HIS|H\xFF|PACS|RAD|20240517083015"), AckCode::AE,
         {"MSH", 4, ErrorCode::DataTypeError}},
        // The header's own faults still name the message they refuse.
        {"a date that is no date", order("Doe^John", {}, "HIS|HOSP|PACS|RAD|2024-05-17"), AckCode::AE,
         {"MSH", 7, ErrorCode::DataTypeError}},
        {"an unknown acknowledgement type", order("Doe^John", {}, "HIS|HOSP|PACS|RAD|20240517083015", "|||XX|AL"),
         AckCode::AE, {"MSH", 15, ErrorCode::TableValueNotFound}},
        {"the header alone", "MSH|^~\\&|HIS|HOSP|PACS|RAD|20240517083015||ORM^O01|CTRL-1|P|2.5.1", AckCode::AE,
         {"MSH", 0, ErrorCode::SegmentSequenceError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed result = parse(*converter, c.text);
        EXPECT_FALSE(result.accepted);
        // When no answer is expected, the only checks are refusal and a null ack.
        if (!c.answer) {
            EXPECT_EQ(result.ack, nullptr);
            continue;
        }
        ASSERT_NE(result.ack, nullptr);
        EXPECT_EQ(result.ack->msa()->code(), *c.answer);
        // Even a message refused for faults in its own header is answered with its control ID from
        // MSH-10.
        EXPECT_EQ(result.ack->msa()->msgId(), "CTRL-1");
        const Location error = errorOf(*result.ack);
        EXPECT_EQ(error.segment, c.error.segment);
        EXPECT_EQ(error.field, c.error.field);
        EXPECT_EQ(error.code, c.error.code);
    }
    // The same Latin-1 name is read when MSH-18 names the set.
    const Parsed latin1 =
        parse(*converter, order("M\xDCLLER^Hans", {}, "HIS|HOSP|PACS|RAD|20240517083015", "||||||8859/1"));
    ASSERT_TRUE(latin1.accepted);
    // The name is given in DICOM person-name form, with five components joined by '^'.
    EXPECT_EQ(std::dynamic_pointer_cast<OrderMessage>(latin1.message)->patient().name,
              QString::fromUtf8("M\xC3\x9CLLER^Hans^^^"));
}

TEST(RealInput, SegmentsEndedByLineFeedsAreReadAsCarriageReturns)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const QByteArray cr = order();
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    QByteArray lf = cr;
    lf.replace('\r', '\n');
    QByteArray crlf = cr;
    // Each CR becomes CR LF, so every segment, not only the last, ends with both bytes.
    crlf.replace("\r", "\r\n");
    // Every line ending variant must give the same order as the plain CR text.
    const Case cases[] = {{"LF", lf}, {"CR LF", crlf}, {"LF, and one at the end", lf + "\n"}, {"CR", cr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed result = parse(*converter, c.text);
        ASSERT_TRUE(result.accepted);
        auto message = std::dynamic_pointer_cast<OrderMessage>(result.message);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->patient().id, "PAT-1");
        EXPECT_EQ(message->orderEvent(), OrderEvent::NW);
    }
    // An acknowledgement from such a peer is read too.
    const QByteArray ack = "MSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083015||ACK^O19^ACK|A-1|P|2.5.1\nMSA|AA|CTRL-9\n";
    ASSERT_TRUE(converter->isAcknowledgement(ack));
    std::shared_ptr<MSA> msa = converter->readAcknowledgement(ack);
    ASSERT_NE(msa, nullptr);
    EXPECT_EQ(msa->msgId(), "CTRL-9");
}

TEST(RealInput, EscapesNeverPutDicomDelimitersOrControlsIntoAName)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // Each name uses escapes for a separator, the escape character, highlighting, a line break or
    // a control byte, in various components.
    const QByteArray names[] = {
        "O\\E\\BRIEN^Pat", "Smith\\S\\Jones^Ann", "\\H\\Doe\\N\\^John", "Doe\\X0D\\X^John", "Doe\\.br\\X^John",
        "Doe^Jo\\E\\hn\\S\\Q^M\\X0A\\^Dr\\T\\", "Doe^John^Q^\\X1B\\^\\X7F\\",
    };
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Parsed result = parse(*converter, order(name));
        ASSERT_TRUE(result.accepted);
        const QString pn = std::dynamic_pointer_cast<OrderMessage>(result.message)->patient().name;
        EXPECT_EQ(pn.count(QLatin1Char('^')), 4) << pn.toStdString();
        EXPECT_FALSE(pn.contains(QLatin1Char('\\'))) << pn.toStdString();
        for (const QChar c : pn)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7F) << pn.toStdString();
    }
    const Parsed highlighted = parse(*converter, order("\\H\\Doe\\N\\^John"));
    // Highlighting escapes are dropped, leaving only the text between them.
    EXPECT_EQ(std::dynamic_pointer_cast<OrderMessage>(highlighted.message)->patient().name, "Doe^John^^^");
}

TEST(RealInput, AcknowledgementsAsStandardPeersReadThem)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // Accept acknowledgement of a valid order, and the error answer of one
    // that cannot be read.
    const QByteArray asked[] = {order("Doe^John", {}, "HIS|HOSP|PACS|RAD|20240517083015", "|||AL|NE"),
                                order("O\\BRIEN", {}, "HIS|HOSP|PACS|RAD|20240517083015")};
    for (const QByteArray& text : asked) {
        const Parsed result = parse(*converter, text);
        ASSERT_NE(result.ack, nullptr);
        const QByteArray frame = converter->encode(result.ack, nullptr);
        SCOPED_TRACE(frame.toStdString());
        // Splits the first segment on '|'. Item 0 is "MSH" and item 1 is MSH-2, so item n holds
        // MSH-(n+1): item 8 is MSH-9 and item 17 is MSH-18.
        const QList<QByteArray> msh = frame.left(frame.indexOf('\r')).split('|');
        ASSERT_GE(msh.size(), 18);
        EXPECT_EQ(msh[8], "ACK^O01^ACK");
        EXPECT_FALSE(msh[9].isEmpty());
        EXPECT_LE(msh[9].size(), 20);
        EXPECT_EQ(msh[17], "UNICODE UTF-8");
        // The frame is cut at "MSH" before checking, so any bytes written ahead of the header are
        // skipped.
        EXPECT_TRUE(converter->isAcknowledgement(frame.mid(frame.indexOf("MSH"))));
    }
}
