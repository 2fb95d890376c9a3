/*
 * Checks HL7Converter end to end for links built by testHost. It covers which version texts get a
 * converter, what answer each received message earns, how acknowledgements are recognised, how
 * encoding characters and escapes are read, how answers are framed and written, how messages
 * round-trip through the stored database text, and how single segments are made and parsed. Every
 * test first obtains a converter from HL7Converter::createParser for a host. It then drives that
 * converter through the fixture helper parse, which returns the accepted flag with the parsed
 * message and the answer built, or through encode, encodeToDB and decodeFromDB. Expected answers
 * and error places are written out per case in tables, so a change in one rule shows up as the
 * named rows that fail.
 */
#include "Hl7ModelFixtures.h"

#include "hl7/model/HL7Converter.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/model/ZDS.h"
#include "hl7/v251/ERR.h"

#include <gtest/gtest.h>

#include <QTextCodec>

#include <optional>

using namespace hl7;

namespace {

// An ACK from the hospital system to this server; `msh` fills MSH-9 to the
// end of the header.
QByteArray ackText(const char* tail, const char* segments = "\rMSA|AA|42")
{
    // Sending application HIS, receiving application PACS, MSH-8 empty; for
    // ackText("ACK^O01|1|P|2.5.1") the tail gives MSH-9 ACK^O01, MSH-10 1, MSH-11 P and MSH-12
    // 2.5.1, and MSA|AA|42 follows after a CR. Extra fields continue the count: "|||AL" after the
    // version puts AL in MSH-15, "||||AL" in MSH-16 and "||||||NO SUCH SET" in MSH-18.
    return QByteArray("MSH|^~\\&|HIS||PACS||20240517083015||") + tail + segments;
}

// One row of the answer table: accepted is what parse must return, answer the MSA-1 code or none
// when no answer may be built, error the MSA and ERR code, and segmentSequence with fieldPosition
// the place the ERR record names, counting MSH as segment 1; rows with no answer carry
// MessageAccepted and 0, 0.
struct AnswerCase
{
    const char* name;
    QByteArray text;
    bool accepted;
    std::optional<AckCode> answer; // none: no acknowledgement at all
    ErrorCode error;
    int segmentSequence;
    int fieldPosition;
};

} // namespace

TEST(Converter, ChoosesTheConverterByExactVersionText)
{
    // Version text is matched exactly: a trailing space, the shorter "2.5", an empty text and
    // another release all give no converter rather than the nearest one.
    for (const char* version : {"2.5.1 ", "2.5", "", "2.3"}) {
        const Hl7Host host = testHost(version);
        EXPECT_EQ(HL7Converter::createParser(host), nullptr) << version;
    }
    // Only the two exact texts 2.3.1 and 2.5.1 yield converters, each reporting its own
    // ProtocolVersion.
    const Hl7Host v231 = testHost("2.3.1"), v251 = testHost("2.5.1");
    EXPECT_EQ(HL7Converter::createParser(v231)->version(), ProtocolVersion::V231);
    EXPECT_EQ(HL7Converter::createParser(v251)->version(), ProtocolVersion::V251);
}

TEST(Converter, AnswersAsTheSenderAsked)
{
    // The third argument switches off incoming orders on this link, which is what makes the ORM
    // row below fail with UnsupportedMessageType at MSH-9.
    const Hl7Host host = testHost("2.5.1", QStringLiteral("UTF-8"), false);
    auto converter = HL7Converter::createParser(host);
    // The rows show how MSH-15 and MSH-16 choose the answer: with neither given, a refused version
    // earns AR and other faults AE; MSH-15 AL, SU or ER, or MSH-16 AL, switch to CR and CE, while
    // NE in MSH-15 alone keeps AR and AE; an accepted message gets CA only for MSH-15 AL or SU; NE
    // in both suppresses any answer. Messages for an application other than PACS, or whose first
    // segment is not a usable MSH, get no answer at all.
    const AnswerCase cases[] = {
        {"valid, no ack asked", ackText("ACK^O01|1|P|2.5.1"), true, std::nullopt, ErrorCode::MessageAccepted, 0, 0},
        {"valid, ack asked", ackText("ACK^O01|1|P|2.5.1|||AL"), true, AckCode::CA, ErrorCode::MessageAccepted, 0, 0},
        {"valid, ack on success", ackText("ACK^O01|1|P|2.5.1|||SU"), true, AckCode::CA, ErrorCode::MessageAccepted,
         0, 0},
        {"valid, ack on error only", ackText("ACK^O01|1|P|2.5.1|||ER"), true, std::nullopt,
         ErrorCode::MessageAccepted, 0, 0},
        {"version, original mode", ackText("ACK^O01|1|P|2.3.1"), false, AckCode::AR,
         ErrorCode::UnsupportedVersionId, 1, 12},
        {"version, enhanced mode", ackText("ACK^O01|1|P|2.3.1|||AL"), false, AckCode::CR,
         ErrorCode::UnsupportedVersionId, 1, 12},
        {"version, application ack only", ackText("ACK^O01|1|P|2.3.1||||AL"), false, AckCode::CR,
         ErrorCode::UnsupportedVersionId, 1, 12},
        // No accept answer, but the application answer is still owed.
        {"version, no accept answer", ackText("ACK^O01|1|P|2.3.1|||NE"), false, AckCode::AR,
         ErrorCode::UnsupportedVersionId, 1, 12},
        {"version, never answer", ackText("ACK^O01|1|P|2.3.1|||NE|NE"), false, std::nullopt,
         ErrorCode::MessageAccepted, 0, 0},
        {"unknown version text", ackText("ACK^O01|1|P|2.4"), false, AckCode::AR, ErrorCode::UnsupportedVersionId, 1,
         12},
        {"unsupported type", ackText("ADT^A01|1|P|2.5.1"), false, AckCode::AR, ErrorCode::UnsupportedMessageType, 1,
         9},
        {"order type off on link", ackText("ORM^O01|1|P|2.5.1", "\rPID|1"), false, AckCode::AR,
         ErrorCode::UnsupportedMessageType, 1, 9},
        {"bad MSA code", ackText("ACK^O01|1|P|2.5.1", "\rMSA|XX|42"), false, AckCode::AE,
         ErrorCode::TableValueNotFound, 2, 1},
        {"bad MSA code, enhanced", ackText("ACK^O01|1|P|2.5.1|||ER", "\rMSA|XX|42"), false, AckCode::CE,
         ErrorCode::TableValueNotFound, 2, 1},
        {"bad MSA code, no accept answer", ackText("ACK^O01|1|P|2.5.1|||NE", "\rMSA|XX|42"), false, AckCode::AE,
         ErrorCode::TableValueNotFound, 2, 1},
        {"bad MSA code, never answer", ackText("ACK^O01|1|P|2.5.1|||NE|NE", "\rMSA|XX|42"), false, std::nullopt,
         ErrorCode::MessageAccepted, 0, 0},
        {"grammar: ERR before MSA", ackText("ACK^O01|1|P|2.5.1", "\rERR||MSH^1|101|E"), false, AckCode::AE,
         ErrorCode::SegmentSequenceError, 2, 0},
        {"segment too short", ackText("ACK^O01|1|P|2.5.1", "\rMSA|AA|42\rNT"), false, AckCode::AE,
         ErrorCode::RequiredFieldMissing, 3, 0},
        {"two separators at the end", ackText("ACK^O01|1|P|2.5.1", "\rMSA|AA|42\r\r"), false, AckCode::AE,
         ErrorCode::RequiredFieldMissing, 3, 0},
        {"unknown character set", ackText("ACK^O01|1|P|2.5.1||||||NO SUCH SET"), false, AckCode::AE,
         ErrorCode::ApplicationInternalError, 1, 18},
        {"time in the future", QByteArray("MSH|^~\\&|HIS||PACS||29990101||ACK^O01|1|P|2.5.1\rMSA|AA|1"), false,
         AckCode::AE, ErrorCode::TableValueNotFound, 1, 7},
        {"time not a time", QByteArray("MSH|^~\\&|HIS||PACS||2024x||ACK^O01|1|P|2.5.1\rMSA|AA|1"), false,
         AckCode::AE, ErrorCode::DataTypeError, 1, 7},
        {"bad accept type", ackText("ACK^O01|1|P|2.5.1|||XX"), false, AckCode::AE, ErrorCode::TableValueNotFound, 1,
         15},
        {"control byte that storage cannot keep", ackText("ACK^O01|1|P|2.5.1", "\rMSA|AA|4\\X02\\2"), false,
         AckCode::AE, ErrorCode::DataTypeError, 2, 2},
        {"for another application", QByteArray("MSH|^~\\&|HIS||OTHER||20240101||ACK^O01|1|P|2.3.1\rMSA|AA|1"),
         false, std::nullopt, ErrorCode::MessageAccepted, 0, 0},
        {"for another application, bad header",
         QByteArray("MSH|^~\\&|HIS||OTHER||2999||ACK^O01|1|P|2.5.1\rMSA|AA|1"), false, std::nullopt,
         ErrorCode::MessageAccepted, 0, 0},
        {"unclosed escape", ackText("ACK^O01|1|P|2.5.1", "\rMSA|AA|4\\X4"), false, AckCode::AE,
         ErrorCode::DataTypeError, 2, 2},
        {"unclosed escape in the header", QByteArray("MSH|^~\\&|HIS|HO\\SP|PACS||20240517083015||ACK^O01|1|P|2.5.1"
                                                     "\rMSA|AA|42"),
         false, AckCode::AE, ErrorCode::DataTypeError, 1, 4},
        {"first segment not MSH", QByteArray("PID|1\rMSH|^~\\&|"), false, std::nullopt, ErrorCode::MessageAccepted,
         0, 0},
        {"first segment too small", QByteArray("MSH|^~"), false, std::nullopt, ErrorCode::MessageAccepted, 0, 0},
        {"nothing", QByteArray(), false, std::nullopt, ErrorCode::MessageAccepted, 0, 0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed result = parse(*converter, c.text);
        EXPECT_EQ(result.accepted, c.accepted);
        // Rows without an expected code require that no answer object exists, not merely an empty
        // one.
        if (!c.answer) {
            EXPECT_EQ(result.ack, nullptr);
            continue;
        }
        ASSERT_NE(result.ack, nullptr);
        ASSERT_NE(result.ack->msa(), nullptr);
        EXPECT_EQ(result.ack->msa()->code(), *c.answer);
        EXPECT_EQ(result.ack->msa()->error(), c.error);
        // A header refused before MSH-10 (or MSH-3 and MSH-5) was read gives
        // an answer without them.
        const bool addressRead = c.segmentSequence != 1 || (c.fieldPosition != 15 && c.fieldPosition != 16);
        // MSH-10 is named whatever else the header got wrong.
        EXPECT_EQ(result.ack->msa()->msgId(), "1");
        const auto& header = result.ack->header();
        ASSERT_NE(header, nullptr);
        // The answer header is an ACK for version 2.5.1 even when the refused message claimed
        // 2.3.1 or 2.4, because it is written by this link's converter.
        EXPECT_EQ(header->type(), MsgType::ACK);
        EXPECT_EQ(header->version(), ProtocolVersion::V251);
        if (c.accepted)
            continue;
        // Addresses are swapped from the received header: HIS in MSH-3 and PACS in MSH-5 become
        // sender PACS and receiver HIS. In this table only the bad accept type row, refused at
        // MSH-15, expects them empty.
        EXPECT_EQ(header->sender(), addressRead ? "PACS" : "");
        EXPECT_EQ(header->receiver(), addressRead ? "HIS" : "");
        // A refused message yields exactly one ERR segment holding one record whose place and code
        // match the row, at severity E in every row.
        ASSERT_EQ(result.ack->errors().size(), 1u);
        const std::vector<ErrorInfo> records = result.ack->errors().front()->data();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].errorCode, c.error);
        EXPECT_EQ(records[0].segmentSequence, c.segmentSequence);
        EXPECT_EQ(records[0].fieldPosition, c.fieldPosition);
        EXPECT_EQ(records[0].severity, ErrorLevel::E);
    }
}

TEST(Converter, UnknownCharacterSetIsAnsweredInUtf8)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const Parsed result = parse(*converter, ackText("ACK^O01|1|P|2.5.1||||||NO SUCH SET"));
    ASSERT_NE(result.ack, nullptr);
    // When the received MSH-18 names a set with no codec, the answer falls back to UTF-8 in its
    // own header, so encode still produces a frame; compare
    // RefusesToEncodeInACharacterSetWithoutCodec, where such a set in the answer gives an empty
    // frame.
    EXPECT_EQ(result.ack->header()->charset(), "UTF-8");
    EXPECT_FALSE(converter->encode(result.ack, nullptr).isEmpty());
}

// Whatever else is wrong with it, an acknowledgement is known as one, so
// that no answer goes back to it.
TEST(Converter, KnowsAnAcknowledgementItCannotRead)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // The table expects a text to count as an acknowledgement when it starts with MSH and the
    // first component of MSH-9 is exactly ACK, whatever its version, its MSA content or its field
    // separator ('#' in the third row, taken from the byte after MSH). ACKS, ORM, a header cut off
    // before MSH-9, a first segment other than MSH and an empty text do not count.
    const std::pair<QByteArray, bool> cases[] = {
        {"MSH|^~\\&|RIS|HOSP|PACS||20240517||ACK|ACK1|P|2.3\rMSA|AA|1", true},
        {"MSH|^~\\&|RIS|HOSP|PACS||20240517||ACK^O19^ACK|1|P|2.5.1\rMSA|XX|1", true},
        {"MSH#^~\\&#RIS##PACS##20240517##ACK^O01#1#P#2.5.1", true},
        {"MSH|^~\\&|RIS|HOSP|PACS||20240517||ORM^O01|1|P|2.3", false},
        {"MSH|^~\\&|RIS|HOSP|PACS||20240517||ACKS^O01|1|P|2.5.1", false},
        {"MSH|^~\\&|RIS|HOSP|PACS||20240517", false},
        {"PID|1||ACK", false},
        {"", false},
    };
    for (const auto& [text, acknowledgement] : cases)
        EXPECT_EQ(converter->isAcknowledgement(text), acknowledgement) << text.toStdString();
}

TEST(Converter, EveryRefusedSegmentAddsItsOwnError)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // Three segments follow MSH: an MSA whose code is outside its table (sequence 2), a ZDS whose
    // only field is empty (sequence 3) and an ERR (sequence 4). The first two each add their own
    // ERR to the answer; the ERR is not refused, so exactly two appear, in segment order.
    const Parsed result = parse(*converter, ackText("ACK^O01|1|P|2.5.1", "\rMSA|XX|42\rZDS|\rERR||MSH|207|E"));
    EXPECT_FALSE(result.accepted);
    ASSERT_NE(result.ack, nullptr);
    const auto errors = result.ack->errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]->data().at(0).segmentId, "MSA");
    EXPECT_EQ(errors[0]->data().at(0).segmentSequence, 2);
    EXPECT_EQ(errors[1]->data().at(0).segmentId, "ZDS");
    EXPECT_EQ(errors[1]->data().at(0).segmentSequence, 3);
    EXPECT_EQ(errors[1]->data().at(0).errorCode, ErrorCode::DataTypeError);
}

TEST(Converter, ReadsTheEncodingCharactersFromTheHeader)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // Only component and repetition given: escape and subcomponent keep
    // their defaults and the fields start right after them.
    Parsed result = parse(*converter, "MSH|^~|HIS||PACS||20240101||ACK^O01|1|P|2.5.1\rMSA|AA|a\\S\\b");
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(std::dynamic_pointer_cast<MessageACK>(result.message)->msa()->msgId(), "a^b");
    result = parse(*converter, "MSH|^~\\|HIS||PACS||20240101||ACK^O01|1|P|2.5.1\rMSA|AA|a\\T\\b");
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(std::dynamic_pointer_cast<MessageACK>(result.message)->msa()->msgId(), "a&b");
    // Every delimiter is replaced: field #, component $, repetition *, escape !, subcomponent %.
    // MSH-9 is split on $, and !F! stands for the field separator, giving x#y.
    result = parse(*converter, "MSH#$*!%#HIS##PACS##20240101##ACK$O01#1#P#2.5.1\rMSA#AA#x!F!y");
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(result.message->header()->sender(), "HIS");
    EXPECT_EQ(std::dynamic_pointer_cast<MessageACK>(result.message)->msa()->msgId(), "x#y");
}

TEST(Converter, EncodesFramesWithDefaultSeparatorsAndNoTrailingSegmentEnd)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // The ACK gets no createHeader call here, yet the frame's MSH below still begins with sending
    // application PACS and an empty receiving application; the expected MSH-10 is read from the
    // header only after encode.
    auto ack = std::make_shared<MessageACK>(ProtocolVersion::V251);
    ack->addSegment(MSA::create(AckCode::AA, "ID|1\r", ErrorCode::MessageAccepted, QString()));
    auto err = converter->createError();
    // Only segment id, field position and code are set; the expected ERR line has PID^^3 with an
    // empty sequence component and severity E.
    ErrorInfo record;
    record.segmentId = "PID";
    record.fieldPosition = 3;
    record.errorCode = ErrorCode::RequiredFieldMissing;
    err->addError(record);
    ack->addSegment(err);
    const QByteArray frame = converter->encode(ack, nullptr);
    // MLLP framing: 0x0B before the message and 0x1C 0x0D after it. Stripping those three bytes
    // and splitting on CR gives exactly three segments, so no CR follows the last one.
    ASSERT_TRUE(frame.startsWith('\x0b'));
    ASSERT_TRUE(frame.endsWith("\x1c\x0d"));
    const QList<QByteArray> segments = frame.mid(1, frame.size() - 3).split('\r');
    ASSERT_EQ(segments.size(), 3);
    SCOPED_TRACE(segments[0].toStdString());
    EXPECT_TRUE(segments[0].startsWith("MSH|^~\\&|PACS||||"));
    // MSH-9 ACK^<trigger>^ACK; MSH-11 always given (production when nothing
    // is answered); MSH-18 as HL7 Table 0211 names the set.
    EXPECT_TRUE(segments[0].endsWith("|ACK^^ACK|" + ack->header()->messageId() + "|P|2.5.1||||||UNICODE UTF-8"));
    // MSA-6 carries the error code with its text, 0^Message accepted, even for an accepted answer.
    EXPECT_EQ(segments[1], "MSA|AA|ID\\F\\1\\X0D\\||||0^Message accepted");
    EXPECT_EQ(segments[2], "ERR||PID^^3|101^Required field missing|E");
}

TEST(Converter, RefusesToEncodeInACharacterSetWithoutCodec)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    auto ack = std::make_shared<MessageACK>(ProtocolVersion::V251);
    ack->addSegment(MSA::create(AckCode::AA, "1", ErrorCode::MessageAccepted, QString()));
    // Unlike the previous test, the header is made explicitly with a character set that has no
    // codec, and encode then returns an empty frame.
    ack->createHeader("PACS", "HIS", "NO SUCH SET", nullptr);
    EXPECT_TRUE(converter->encode(ack, nullptr).isEmpty());
}

TEST(Converter, ReceivedValuesCannotBreakTheAnswerFrame)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // MSH-3 and MSH-10 carry escaped frame and segment bytes; the answer
    // copies them into MSH-5 and MSA-2.
    const Parsed result =
        parse(*converter, "MSH|^~\\&|H\\X1C0D\\IS||PACS||20240101||ACK^O01|1\\X0D\\MSA\\F\\AA|P|2.3.1\rMSA|AA|1");
    ASSERT_NE(result.ack, nullptr);
    const QByteArray frame = converter->encode(result.ack, nullptr);
    const QByteArray inner = frame.mid(1, frame.size() - 3);
    // Inside the frame no 0x1C may appear and exactly two CRs, the ones between those three
    // segments; any received byte copied unescaped would add to these counts.
    EXPECT_EQ(inner.count('\x1c'), 0);
    EXPECT_EQ(inner.count('\r'), 2) << inner.toStdString();
    std::shared_ptr<Message> message;
    std::shared_ptr<MessageACK> ack;
    const Hl7Host peer = testHost("2.5.1");
    // The peer named in the answer reads it back with the same values.
    Hl7Host his(2, true, "his", "H\x1c\rIS", {}, "UTF-8", "UTF-8", 0x0b, {}, '\r', "2.5.1", Hl7Host::Client,
                "127.0.0.1", 1, false, false, false, false, false, false, false, false, false, 1);
    // This host's own application name is the decoded MSH-3 text, so the answer, which names that
    // text as its receiver, is parsed here rather than ignored as meant for another application.
    auto hisConverter = HL7Converter::createParser(his);
    ASSERT_TRUE(hisConverter->parse(inner, message, ack));
    // Parsing undoes the escapes, so MSA-2 reads back as the original ID with its CR and field
    // separator.
    EXPECT_EQ(std::dynamic_pointer_cast<MessageACK>(message)->msa()->msgId(), "1\rMSA|AA");
}

TEST(Converter, HeaderCreationFollowsTypeAndVersion)
{
    // A received ORM header, parsed with the default separators, serves as the message being
    // answered.
    auto answered = std::make_shared<MSH>();
    {
        SegmentRaw raw;
        // Raw MSH text here starts at MSH-3 after an opening separator: HIS is MSH-3, PACS MSH-5,
        // 20240101 MSH-7, ORM^O01^ORM_O01 MSH-9, 7 MSH-10, P MSH-11 and 2.3.1 MSH-12.
        raw.parseFromData("|HIS||PACS||20240101||ORM^O01^ORM_O01|7|P|2.3.1", Separators());
        ErrorInfo error;
        const Hl7Host host = testHost("2.3.1");
        ASSERT_TRUE(answered->parse(raw, error, host));
    }
    MessageACK ack(ProtocolVersion::V231);
    // A freshly made ACK has no header until createHeader is called.
    EXPECT_EQ(ack.header(), nullptr);
    ack.createHeader("PACS", "HIS", "", answered);
    // The answered message's trigger O01 is copied, while the structure becomes ACK rather than
    // ORM_O01.
    EXPECT_EQ(ack.header()->triggerEvent(), "O01");
    EXPECT_EQ(ack.header()->messageStructure(), "ACK");
    const QByteArray first = ack.header()->messageId();
    EXPECT_EQ(first.size(), 20);
    // A second call replaces the header: with nothing answered, the trigger is empty and the
    // generated ID differs from the first.
    ack.createHeader("PACS", "HIS", "", nullptr);
    EXPECT_TRUE(ack.header()->triggerEvent().isEmpty());
    EXPECT_NE(ack.header()->messageId(), first);
    // MSH-7 ends with a +0000 offset, followed by an empty MSH-8 and MSH-9 ACK^^ACK with no
    // trigger.
    EXPECT_TRUE(ack.header()->encode(Separators()).contains("+0000||ACK^^ACK|"));
}

TEST(Converter, AnswerCopiesTheProcessingIdOfWhatItAnswers)
{
    // MSH-11 of the message answered -> MSH-11 of the answer.
    const std::pair<const char*, const char*> cases[] = {{"P", "P"}, {"T", "T"}, {"D", "D"}, {"T^A", "T"}, {"", "P"}};
    // Only the first component of MSH-11 is copied, so T^A is answered as T, and an empty MSH-11
    // is answered as production P.
    for (const auto& [received, answered] : cases) {
        auto header = std::make_shared<MSH>();
        SegmentRaw raw;
        raw.parseFromData(QByteArray("|HIS||PACS||20240101||ORM^O01^ORM_O01|7|") + received + "|2.3.1", Separators());
        ErrorInfo error;
        ASSERT_TRUE(header->parse(raw, error, testHost("2.3.1"))) << received;
        MessageACK ack(ProtocolVersion::V231);
        ack.createHeader("PACS", "HIS", "", header);
        // The answer's header ends with MSH-11 and the version, since none of the later optional
        // fields is set.
        EXPECT_TRUE(ack.header()->encode(Separators()).endsWith(QByteArray("|") + answered + "|2.3.1")) << received;
    }
}

TEST(Header, ReadsFieldsAndRefusesWhatItCannot)
{
    const Hl7Host host = testHost("2.5.1");
    struct Case
    {
        const char* fields;
        bool ok;
        int field;
        ErrorCode code;
        MsgType type;
    };
    // MSH-9 must be ORM^O01 with structure ORM_O01 or none; an ACK needs a trigger but any trigger
    // is taken; a fourth component is refused. A missing MSH-5, MSH-7 or MSH-10 is reported at
    // that position, a missing or unknown version at 12, and unknown MSH-15 or MSH-16 values at 15
    // and 16. type() stays ORM for refusals at MSH-10 or MSH-12 but is None after an MSH-15 or
    // MSH-16 refusal.
    const Case cases[] = {
        {"|A||B||2024||ORM^O01|1|P|2.5.1", true, 0, ErrorCode::MessageAccepted, MsgType::ORM},
        {"|A||B||2024||ORM^O01^ORM_O01|1|P|2.5.1", true, 0, ErrorCode::MessageAccepted, MsgType::ORM},
        {"|A||B||2024||ORM^O01^OMG_O19|1|P|2.5.1", false, 9, ErrorCode::UnsupportedMessageType, MsgType::None},
        {"|A||B||2024||ORM^O02|1|P|2.5.1", false, 9, ErrorCode::UnsupportedMessageType, MsgType::None},
        {"|A||B||2024||ORM^O01^ORM_O01^X|1|P|2.5.1", false, 9, ErrorCode::UnsupportedMessageType, MsgType::None},
        {"|A||B||2024||ACK|1|P|2.5.1", false, 9, ErrorCode::RequiredFieldMissing, MsgType::None},
        {"|A||B||2024||ACK^R01|1|P|2.5.1", true, 0, ErrorCode::MessageAccepted, MsgType::ACK},
        {"|A||B||2024||OMI^O23^OMI_O23|1|P|2.5.1", true, 0, ErrorCode::MessageAccepted, MsgType::OMI},
        {"|A", false, 5, ErrorCode::RequiredFieldMissing, MsgType::None},
        {"|A||B", false, 7, ErrorCode::RequiredFieldMissing, MsgType::None},
        {"|A||B||2024||ORM^O01", false, 10, ErrorCode::RequiredFieldMissing, MsgType::ORM},
        {"|A||B||2024||ORM^O01|1|P", false, 12, ErrorCode::UnsupportedVersionId, MsgType::ORM},
        {"|A||B||2024||ORM^O01|1|P|2.4", false, 12, ErrorCode::UnsupportedVersionId, MsgType::ORM},
        {"|A||B||2024||ORM^O01|1|P|2.5.1|||XX", false, 15, ErrorCode::TableValueNotFound, MsgType::None},
        {"|A||B||2024||ORM^O01|1|P|2.5.1||||XX", false, 16, ErrorCode::TableValueNotFound, MsgType::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        SegmentRaw raw;
        raw.parseFromData(c.fields, Separators());
        MSH header;
        ErrorInfo error;
        EXPECT_EQ(header.parse(raw, error, host), c.ok);
        EXPECT_EQ(error.fieldPosition, c.field);
        EXPECT_EQ(error.errorCode, c.code);
        EXPECT_EQ(header.type(), c.type);
    }
}

TEST(Header, ProcessingIdAndVersionText)
{
    const Hl7Host host = testHost("2.5.1");
    // Only the first component of MSH-11 counts, so P^A is P; X and an empty field both give None,
    // yet the header is still accepted.
    const std::pair<const char*, ProcessingMode> modes[] = {
        {"T", ProcessingMode::T}, {"P^A", ProcessingMode::P}, {"X", ProcessingMode::None}, {"", ProcessingMode::None}};
    for (const auto& [text, mode] : modes) {
        SegmentRaw raw;
        raw.parseFromData(QByteArray("|A||B||2024||ORM^O01|1|") + text + "|2.5.1", Separators());
        MSH header;
        ErrorInfo error;
        ASSERT_TRUE(header.parse(raw, error, host)) << text;
        EXPECT_EQ(header.processingMode(), mode) << text;
    }
    SegmentRaw raw;
    raw.parseFromData("|A||B||2024||ORM^O01|1|P|2.4", Separators());
    MSH header;
    ErrorInfo error;
    // A version the link does not know is refused, but the header keeps its text: versionText()
    // returns 2.4 and encoding with separators writes it back.
    EXPECT_FALSE(header.parse(raw, error, host));
    EXPECT_EQ(header.versionText(), "2.4");
    EXPECT_TRUE(header.encode(Separators()).endsWith("|P|2.4"));
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    // The field-list form made through a codec is expected to have an empty value at index 10,
    // unlike the separator text above.
    EXPECT_TRUE(header.encode(utf8).fields.at(10).front().value.isEmpty());
}

TEST(Header, WireTextGoesOnAfterVersionOnlyWhenNeeded)
{
    MessageACK ack(ProtocolVersion::V251);
    ack.createHeader("PACS", "HIS", "", nullptr);
    auto header = ack.header();
    // Optional fields after MSH-12 are written only up to the last one set. With none set the text
    // ends at 2.5.1; AL in MSH-16 adds four separators and AL; a charset in MSH-18 adds two more
    // separators and the set name.
    EXPECT_TRUE(header->encode(Separators()).endsWith("|P|2.5.1"));
    header->setProcessingAck(AckType::AL);
    EXPECT_TRUE(header->encode(Separators()).endsWith("|P|2.5.1||||AL"));
    header->setCharset("8859/1");
    EXPECT_TRUE(header->encode(Separators()).endsWith("|P|2.5.1||||AL||8859/1"));
}

TEST(DatabaseForm, MessagesRoundTripThroughTheStoredText)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const Parsed result =
        parse(*converter, ackText("ACK^O01^ORM_O01|1|P|2.5.1|||AL|||8859/1",
                                  "\rMSA|AE|42|Bad \xe9l\xe8ve|||207^x\rERR||PID^1^3|101^x|E"));
    // The message declares 8859/1 in MSH-18 and carries bytes above 0x7F in MSA-3, so the stored
    // form must hold the decoded characters rather than the raw bytes.
    ASSERT_TRUE(result.accepted);
    const QString stored = converter->encodeToDB(result.message);
    // Segments in the stored text are joined by QChar(4) with none at either end, so MSH, MSA and
    // ERR give exactly two.
    EXPECT_FALSE(stored.startsWith(QChar(4)));
    EXPECT_FALSE(stored.endsWith(QChar(4)));
    EXPECT_EQ(stored.count(QChar(4)), 2);
    EXPECT_TRUE(stored.contains(QString::fromUtf8("Bad \xc3\xa9l\xc3\xa8ve")));

    // Decoding must rebuild an equal message: storing it again gives the same text, MSH-18 and
    // MSA-3 survive, and the wire frame matches the one from the parsed message.
    std::shared_ptr<Message> restored = converter->decodeFromDB(stored);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(converter->encodeToDB(restored), stored);
    EXPECT_EQ(restored->header()->charset(), "8859/1");
    EXPECT_EQ(std::dynamic_pointer_cast<MessageACK>(restored)->msa()->text(), QString::fromUtf8("Bad \xc3\xa9l\xc3\xa8ve"));
    EXPECT_EQ(converter->encode(restored, nullptr), converter->encode(result.message, nullptr));
}

TEST(DatabaseForm, UnparsedSegmentsKeepTheirTextInAnotherCharacterSet)
{
    UnparsedSegment segment("NTE");
    SegmentRaw raw;
    // The third field holds ISO-8859-1 bytes; parsing with that codec keeps them as text, so
    // writing with the same codec returns the original bytes.
    raw.parseFromData("1||Gr\xfc\xdf Gott", Separators());
    ErrorInfo error;
    QTextCodec* latin1 = QTextCodec::codecForName("ISO-8859-1");
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    ASSERT_TRUE(segment.parse(raw, error, latin1));
    EXPECT_EQ(segment.encode(latin1).encode(Separators()), "|1||Gr\xfc\xdf Gott");
    // The stored form wraps each field in 0x02 0x02 and 0x03 0x03, an empty field as a bare pair,
    // and writes the kept text through the UTF-8 codec, so the same characters come back in the
    // QString.
    EXPECT_EQ(segment.encode(utf8).encodeDB(), QString::fromUtf8("\x02\x02" "1\x03\x03\x02\x02\x03\x03\x02\x02Gr\xc3\xbc\xc3\x9f Gott\x03\x03"));
}

TEST(DatabaseForm, DamagedOrForeignTextGivesNoMessage)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const Hl7Host old = testHost("2.3.1");
    auto oldConverter = HL7Converter::createParser(old);
    const Parsed result = parse(*converter, ackText("ACK^O01|1|P|2.5.1"));
    ASSERT_TRUE(result.accepted);
    const QString stored = converter->encodeToDB(result.message);
    // Stored text from a 2.5.1 message is refused by the 2.3.1 converter.
    EXPECT_EQ(oldConverter->decodeFromDB(stored), nullptr);
    // Empty text, a first segment other than MSH, and a valid stored message followed by an MSA
    // whose code is outside its table all give nullptr, not a partial message.
    EXPECT_EQ(converter->decodeFromDB(QString()), nullptr);
    EXPECT_EQ(converter->decodeFromDB(QStringLiteral("PID\x02\x02x\x03\x03")), nullptr);
    EXPECT_EQ(converter->decodeFromDB(stored + QChar(4) + QStringLiteral("MSA\x02\x02XX\x03\x03")), nullptr);
}

TEST(Segments, UnparsedAndStudySegments)
{
    const Hl7Host host = testHost("2.3.1");
    auto converter = HL7Converter::createParser(host);
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    struct Case
    {
        const char* text;
        bool ok;
        int id;
        const char* written;
    };
    // createSegment picks the class from the first three bytes: NTE, SPM, SAC and ZDS get their
    // own ids, while ZXY, lowercase nte and TQ1 share one id and are written back unchanged. ZDS
    // keeps only the first component of its first field and drops later fields; an empty field or
    // an empty first component is refused at field 1.
    const Case cases[] = {
        {"NTE|1||Free text", true, 5, "NTE|1||Free text"},
        {"ZXY|a^b~c", true, 36, "ZXY|a^b~c"},
        {"nte|x", true, 36, "nte|x"},
        {"TQ1|1", true, 36, "TQ1|1"},
        {"SPM|1", true, 21, "SPM|1"},
        {"SAC|1", true, 22, "SAC|1"},
        {"ZDS|1.2.3.4.5", true, 26, "ZDS|1.2.3.4.5"},
        {"ZDS|1.2.3|extra", true, 26, "ZDS|1.2.3"},
        {"ZDS|", false, 26, nullptr},
        {"ZDS|1.2.3^100^Application^DICOM", true, 26, "ZDS|1.2.3"},
        {"ZDS|^RIS1^Application^DICOM", false, 26, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text(c.text);
        auto segment = converter->createSegment(std::string_view(text.constData(), 3));
        EXPECT_EQ(static_cast<int>(segment->id()), c.id);
        SegmentRaw raw;
        // The raw fields start after the id and its separator, at byte 4.
        raw.parseFromData(text.mid(4), Separators());
        ErrorInfo error;
        EXPECT_EQ(segment->parse(raw, error, utf8), c.ok);
        if (c.ok)
            EXPECT_EQ(segment->encodedId() + segment->encode(utf8).encode(Separators()), c.written);
        else
            EXPECT_EQ(error.fieldPosition, 1);
    }
    ZDS zds;
    ErrorInfo error;
    // A ZDS with no fields at all reports RequiredFieldMissing.
    EXPECT_FALSE(zds.parse(SegmentRaw(), error, utf8));
    EXPECT_EQ(error.errorCode, ErrorCode::RequiredFieldMissing);
}
