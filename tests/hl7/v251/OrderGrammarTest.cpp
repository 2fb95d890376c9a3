/*
 * Checks the segment-order grammars of OMG, OMI, ORG and ORI messages for version 2.5.1, how an
 * accepted order sorts its segments into groups and writes them back, and the acknowledgement a
 * refusal produces. The grammar tables skip message text: validate builds each named segment from
 * its sample, parses it with errors discarded, and gives the list to a new message's
 * validateSegments. check then compares the verdict and the error record with the row. The last
 * three tests parse full messages through the converter instead.
 */
#include "V251Fixtures.h"

#include "hl7/model/MSH.h"
#include "hl7/v251/MessageOMG.h"
#include "hl7/v251/MessageOMI.h"
#include "hl7/v251/MessageORG.h"
#include "hl7/v251/MessageORI.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTextCodec>

using namespace hl7;

namespace {

// One readable instance of every segment the grammars know.
const QMap<QByteArray, QByteArray> sample = {
    {"MSH", "MSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083015||OMG^O19|1|P|2.5.1"},
    {"MSA", "MSA|AA|1"},
    {"ERR", "ERR||||E"},
    {"SFT", "SFT|Vendor|1.0"},
    {"NTE", "NTE|1||note"},
    {"PID", "PID|1||123^^^HOSP||Doe^John"},
    {"PD1", "PD1|||Clinic"},
    {"NK1", "NK1|1|Doe^Jane"},
    {"PV1", "PV1|1|O"},
    {"PV2", "PV2|||Reason"},
    {"IN1", "IN1|1|PLAN"},
    {"IN2", "IN2|1"},
    {"IN3", "IN3|1"},
    {"GT1", "GT1|1||Payer"},
    {"AL1", "AL1|1||Penicillin"},
    {"ORC", "ORC|NW|1"},
    {"ZDS", "ZDS|1.2.3.4"},
    {"TQ1", "TQ1|1||||||20240520093000"},
    {"TQ2", "TQ2|1"},
    {"OBR", "OBR|1||5|CT^Head^L"},
    {"CTD", "CTD|1"},
    {"DG1", "DG1|1"},
    {"OBX", "OBX|1|NM|29463-7^Body weight^LN||72|kg"},
    {"SPM", "SPM|1"},
    {"SAC", "SAC|1"},
    {"FT1", "FT1|1"},
    {"CTI", "CTI|1"},
    {"BLG", "BLG|1"},
    {"IPC", "IPC|ACC1|5|1.2.3|9|MR"},
    {"ZZZ", "ZZZ|1"},
};

struct Outcome
{
    bool accepted;
    ErrorInfo error;
};

// Builds the segments named (MSH first unless the list says otherwise) and
// lets a fresh message of the type check them.
Outcome validate(MsgType type, const QList<QByteArray>& names)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    std::vector<std::shared_ptr<Segment>> segments;
    for (const QByteArray& name : names) {
        const QByteArray text = sample.value(name);
        // The segment object is chosen by the sample's first three characters, its id, and filled
        // afterwards.
        std::shared_ptr<Segment> segment = converter.createSegment(std::string_view(text.constData(), 3));
        SegmentRaw raw;
        if (name == "MSH") {
            // The header reads its fields after the encoding characters.
            raw.parseFromData(text.mid(9), Separators());
            // mid(9) skips "MSH|^~\&|", so the encoding characters are put back as the first field
            // by hand.
            raw.fields.insert(raw.fields.begin(), {Field("^~\\&")});
        } else {
            // mid(4) drops the id and its separator, leaving only the fields.
            raw.parseFromData(text.mid(4), Separators());
        }
        // Field errors are not checked; only the grammar's verdict is under test.
        ErrorInfo ignored;
        segment->parse(raw, ignored, codec);
        segments.push_back(segment);
    }
    Outcome outcome;
    outcome.error.segmentSequence = -1; // shows whether a refusal wrote it
    std::shared_ptr<Message> message = converter.createMessage(type);
    outcome.accepted = message->validateSegments(std::move(segments), outcome.error);
    return outcome;
}

// Row strings list segment ids separated by single spaces.
QList<QByteArray> names(const char* text) { return QByteArray(text).split(' '); }

// In these rows sequence counts segments from 1 with MSH as 1; a message that ends too early
// reports the position just past its last segment with an empty id, as 3 for "MSH PID".
struct Case
{
    const char* segments;
    bool accepted;
    int sequence;   // -1: the error record stays untouched
    const char* id; // segment id of the refusal; empty: none
};

void check(MsgType type, const Case& c)
{
    SCOPED_TRACE(c.segments);
    const Outcome outcome = validate(type, names(c.segments));
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.error.segmentSequence, c.sequence);
    // Code, severity and id are compared only when a sequence was written; rows with -1 check just
    // the verdict and that the record was left alone.
    if (c.sequence > 0) {
        EXPECT_EQ(outcome.error.errorCode, ErrorCode::SegmentSequenceError);
        EXPECT_EQ(outcome.error.severity, ErrorLevel::E);
        EXPECT_EQ(outcome.error.segmentId, QByteArray(c.id));
    }
}

} // namespace

TEST(OrderGrammar, GeneralOrderMessage)
{
    // PD1 is refused in both rows that have it, NK1 after PV1 is refused, and IN2 is refused after
    // NK1, GT1 or IN3. An order runs ORC, optional ZDS, TQ1, then OBR: ZDS after TQ1, TQ1 after
    // OBR, or a second ORC without a new PID and PV1 is refused. A message that stops before OBR
    // reports the next position with no id. After OBR, CTI must come before BLG and CTD may not
    // follow a specimen, and the row without any PID fails without writing a sequence.
    const Case cases[] = {
        {"MSH PID PV1 ORC TQ1 OBR", true, -1, ""},
        {"MSH SFT NTE PID NTE NK1 PV1 PV2 IN1 IN2 IN3 IN1 IN3 GT1 AL1 ORC ZDS TQ1 TQ2 OBR NTE CTD DG1 OBX NTE", true,
         -1, ""},
        {"MSH PID PV1 PID PV1", true, -1, ""},
        {"MSH ORC TQ1 OBR", false, -1, ""},
        {"MSH PID ORC OBR", false, 3, "ORC"},
        {"MSH PID", false, 3, ""},
        {"MSH PID PD1", false, 3, "PD1"},
        {"MSH PID PV1 PD1", false, 4, "PD1"},
        {"MSH PID NK1 IN2", false, 4, "IN2"},
        {"MSH PID PV1 GT1 IN2", false, 5, "IN2"},
        {"MSH PID PV1 IN1 IN3 IN2", false, 6, "IN2"},
        {"MSH PID PV1 NK1", false, 4, "NK1"},
        {"MSH NTE SFT PID PV1", false, 3, "SFT"},
        {"MSH PID PV1 ORC OBR TQ1", false, 6, "TQ1"},
        {"MSH PID PV1 ORC ZDS TQ1 OBR", true, -1, ""},
        {"MSH PID PV1 ORC TQ1 ZDS OBR", false, 6, "ZDS"},
        {"MSH PID PV1 ORC ZDS OBR ORC OBR", false, 7, "ORC"},
        {"MSH PID PV1 ORC ZDS OBR ZZZ", false, 7, "ZZZ"},
        {"MSH PID PV1 ORC OBR SPM OBX SAC OBX SPM SAC OBX FT1 CTI BLG", true, -1, ""},
        {"MSH PID PV1 ORC OBR OBX SPM OBX SAC SAC", true, -1, ""},
        {"MSH PID PV1 ORC OBR SPM OBX SAC OBX CTD", false, 10, "CTD"},
        {"MSH PID PV1 ORC OBR PID PV1 ORC OBR FT1", true, -1, ""},
        {"MSH PID PV1 ORC OBR PID PV1 ORC OBR PID", false, 10, "PID"},
        {"MSH PID PV1 ORC OBR PID PV1 ORC OBR ORC", false, 10, "ORC"},
        {"MSH PID PV1 ORC OBR PID PV1", false, 8, ""},
        {"MSH PID PV1 ORC OBR BLG CTI", false, 7, "CTI"},
        {"MSH PID PV1 ORC TQ1", false, 6, ""},
        {"MSH PID PV1 ORC OBR SFT", false, 6, "SFT"},
        {"PID PV1", false, 1, "PID"},
    };
    for (const Case& c : cases)
        check(MsgType::OMG, c);
}

TEST(OrderGrammar, ImagingOrderMessage)
{
    // A PID and PV1 alone make a valid imaging order message; PD1 after NTE and NK1 after PV1 are
    // refused, and a second IN2 after IN1 is refused. A second ORC is refused with or without an
    // IPC between, as are TQ1 after OBR, NTE between ORC and OBR or after IPC, a second IPC and
    // ZDS after IPC. PID and PV1 after the order are accepted.
    const Case cases[] = {
        {"MSH PID PV1 ORC TQ1 OBR IPC", true, -1, ""},
        {"MSH PID PV1", true, -1, ""},
        {"MSH PID PD1 NTE NK1 PV1 IN1 IN3 ORC OBR NTE CTD DG1 OBX NTE IPC", true, -1, ""},
        {"MSH PID NTE PD1", false, 4, "PD1"},
        {"MSH PID PV1 NK1", false, 4, "NK1"},
        {"MSH PID PV1 IN2", false, 4, "IN2"},
        {"MSH PID PV1 IN1 IN2 IN2", false, 6, "IN2"},
        {"MSH PID ORC OBR IPC", false, 3, "ORC"},
        {"MSH PID", false, 3, ""},
        {"MSH PID PV1 ORC OBR IPC ORC OBR IPC", false, 7, "ORC"},
        {"MSH PID PV1 ORC OBR ORC OBR IPC", false, 6, "ORC"},
        {"MSH PID PV1 ORC OBR TQ1", false, 6, "TQ1"},
        {"MSH PID PV1 ORC OBR IPC NTE", false, 7, "NTE"},
        {"MSH PID PV1 ORC OBR IPC IPC", false, 7, "IPC"},
        {"MSH PID PV1 ORC NTE OBR", false, 5, "NTE"},
        {"MSH PID PV1 ORC OBR PID PV1", true, -1, ""},
        {"MSH PID PV1 ORC OBR IPC ZDS", false, 7, "ZDS"},
        {"MSH SFT NTE SFT PID PV1", false, 4, "SFT"},
    };
    for (const Case& c : cases)
        check(MsgType::OMI, c);
}

TEST(OrderGrammar, GeneralOrderResponse)
{
    // MSA must follow MSH directly and appear once, so "MSH PID ..." fails at 2; "MSH MSA" alone
    // fails without a sequence. ERR may not follow SFT, nor SFT follow NTE. Inside an order the
    // ORC, ZDS, TQ1, OBR order holds as in OMG, NTE may not sit between ORC and OBR, and a second
    // CTI is refused, while several PID ORC OBR groups may follow one another.
    const Case cases[] = {
        {"MSH MSA PID ORC TQ1 OBR", true, -1, ""},
        {"MSH MSA ERR SFT NTE PID NTE PID ORC ZDS TQ1 TQ2 OBR OBR NTE CTI", true, -1, ""},
        {"MSH MSA ORC OBR", false, 3, "ORC"},
        {"MSH PID ORC OBR", false, 2, "PID"},
        {"MSH MSA", false, -1, ""},
        {"MSH MSA SFT ERR", false, 4, "ERR"},
        {"MSH MSA NTE SFT", false, 4, "SFT"},
        {"MSH MSA MSA", false, 3, "MSA"},
        {"MSH MSA PID ORC OBR PID ORC OBR", true, -1, ""},
        {"MSH MSA PID ORC OBR CTI CTI", false, 7, "CTI"},
        {"MSH MSA PID ORC NTE OBR", false, 5, "NTE"},
        {"MSH MSA PID ORC OBR TQ1", false, 6, "TQ1"},
        {"MSH MSA PID ORC TQ1 ZDS OBR", false, 6, "ZDS"},
        {"MSH MSA PID ORC", false, 5, ""},
        {"MSH MSA PID ORC OBR ZZZ", false, 6, "ZZZ"},
    };
    for (const Case& c : cases)
        check(MsgType::ORG, c);
}

TEST(OrderGrammar, ImagingOrderResponse)
{
    // ERR is refused straight after MSH and after NTE, and MSA appears once. After PID an ORC with
    // OBR is needed, so "MSH MSA PID NTE" runs out at 5. Several OBRs may follow one ORC, with an
    // IPC between them and NTE after the last, but an OBR after an NTE is refused, as is TQ1 after
    // IPC.
    const Case cases[] = {
        {"MSH MSA PID ORC TQ1 OBR IPC", true, -1, ""},
        {"MSH MSA ERR SFT NTE PID ORC OBR", true, -1, ""},
        {"MSH MSA NTE ERR", false, 4, "ERR"},
        {"MSH ERR", false, 2, "ERR"},
        {"MSH MSA MSA", false, 3, "MSA"},
        {"MSH MSA", false, -1, ""},
        {"MSH MSA ORC OBR", false, 3, "ORC"},
        {"MSH MSA PID NTE", false, 5, ""},
        {"MSH MSA PID PID ORC OBR", true, -1, ""},
        {"MSH MSA PID ORC OBR OBR NTE", true, -1, ""},
        {"MSH MSA PID ORC OBR IPC OBR NTE", true, -1, ""},
        {"MSH MSA PID ORC OBR NTE OBR", false, 7, "OBR"},
        {"MSH MSA PID ORC NTE", false, 5, "NTE"},
        {"MSH MSA PID ORC OBR IPC TQ1", false, 7, "TQ1"},
    };
    for (const Case& c : cases)
        check(MsgType::ORI, c);
}

TEST(OrderGrammar, GroupsKeepTheirSegmentsAndWriteThemInWireOrder)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    // FT1 after a prior result comes once, after it; the second patient group
    // and the specimen with its container keep their members.
    const QList<QByteArray> order = {
        "PID|1||1||A",     "PV1|1|O",    "PID|2||2||B",    "PV1|2|I",    "ORC|NW|1",    "ZDS|1.2.3",
        "TQ1|1||||||2024", "TQ2|1",      "OBR|1||5|CT",    "NTE|1||n",   "OBX|1|ST|X",  "SPM|1",
        "OBX|2|ST|Y",      "SAC|1",      "OBX|3|ST|Z",     "PID|3||3||C", "PD1|||C",    "PV1|3|O",
        "AL1|1||P",        "ORC|OK|2",   "OBR|2||6|CT",    "OBX|4|ST|W", "FT1|1",       "CTI|1"};
    auto message = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", order));
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->patientGroups.size(), 2u);
    const auto& group = message->orderGroup;
    ASSERT_EQ(group.specimenGroups.size(), 1u);
    EXPECT_EQ(group.specimenGroups[0].obxList.size(), 1u);
    ASSERT_EQ(group.specimenGroups[0].containerGroups.size(), 1u);
    EXPECT_EQ(group.specimenGroups[0].containerGroups[0].obxList.size(), 1u);
    ASSERT_EQ(group.priorGroups.size(), 1u);
    EXPECT_EQ(group.priorGroups[0].priorOrderGroup.observationGroups.size(), 1u);
    EXPECT_EQ(group.ft1List.size(), 1u);

    // Only the ids of the written segments are compared, and they must match the input one for
    // one, so every segment is written back in the position it was received.
    QList<QByteArray> written;
    for (const auto& segment : message->segments())
        written << segment->encodedId();
    QList<QByteArray> expected;
    for (const QByteArray& segment : order)
        expected << segment.left(3);
    EXPECT_EQ(written, expected);

    // A general order of ORC and OBR alone is an order all the same and is
    // written whole; an imaging order without IPC counts as empty.
    const QList<QByteArray> plain = {"PID|1||1||A", "PV1|1|O", "ORC|NW|1", "OBR|1||5|CT"};
    auto general = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", plain));
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->segments().size(), 4u);
    auto bare = accepted<v251::MessageOMI>(converter, message251("OMI^O23^OMI_O23", {"PID|1||1||A", "PV1|1|O",
                                                                                     "ORC|NW|1", "OBR|1||5|CT"}));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->segments().size(), 2u);
}

TEST(OrderGrammar, RefusalsAreAnsweredWithTheirErrorAndPosition)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    struct Case
    {
        const char* type;
        QList<QByteArray> segments;
        int sequence;
        const char* id;
    };
    // Positions count MSH as 1: in the OMG the second ORC is the seventh segment, and in the OMI
    // the ORC comes third, where PV1 was expected.
    const Case cases[] = {
        {"OMG^O19^OMG_O19", {"PID|1||1||A", "PV1|1|O", "ORC|NW|1", "ZDS|1.2", "OBR|1||5|CT", "ORC|NW|2"}, 7, "ORC"},
        {"OMI^O23^OMI_O23", {"PID|1||1||A", "ORC|NW|1", "OBR|1||5|CT", "IPC|A|1|1.2|2"}, 3, "ORC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Parsed result = parse(converter, message251(c.type, c.segments));
        EXPECT_FALSE(result.accepted);
        ASSERT_NE(result.ack, nullptr);
        // A refusal is answered with code CE and SegmentSequenceError in MSA, and with exactly one
        // ERR carrying one error record.
        EXPECT_EQ(result.ack->msa()->code(), AckCode::CE);
        EXPECT_EQ(result.ack->msa()->error(), ErrorCode::SegmentSequenceError);
        ASSERT_EQ(result.ack->errors().size(), 1u);
        const std::vector<ErrorInfo> records = result.ack->errors().front()->data();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].segmentSequence, c.sequence);
        EXPECT_EQ(records[0].segmentId, QByteArray(c.id));
    }
    // A segment the grammar does not know is kept aside, not refused.
    const Parsed zSegment = parse(converter, message251("OMI^O23^OMI_O23", {"PID|1||1||A", "PV1|1|O", "ZZZ|1"}));
    EXPECT_TRUE(zSegment.accepted);
    ASSERT_NE(zSegment.message, nullptr);
    ASSERT_EQ(zSegment.message->unknownSegments().size(), 1u);
    EXPECT_EQ(zSegment.message->unknownSegments().front()->encodedId(), "ZZZ");
}

TEST(OrderGrammar, CharacterSetNamesOfTheHl7TableAreRead)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    const QList<QByteArray> order = {"PID|1||1||M\xC3\xBCller^J\xC3\xBCrgen", "PV1|1|O", "ORC|NW|1", "OBR|1||5|CT"};
    // The character set name given to message251 comes back unchanged from the header, and the PID
    // name is decoded with it.
    auto message = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", order, "UNICODE UTF-8"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->header()->charset(), "UNICODE UTF-8");
    EXPECT_EQ(message->patient().name, QString::fromUtf8("M\xC3\xBCller^J\xC3\xBCrgen^^^"));

    const QList<QByteArray> latin = {"PID|1||1||M\xFCller^J\xFCrgen", "PV1|1|O", "ORC|NW|1", "OBR|1||5|CT"};
    // The same name sent as single-byte text under "8859/1" decodes to the same string as the
    // UTF-8 message.
    auto latinMessage = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", latin, "8859/1"));
    ASSERT_NE(latinMessage, nullptr);
    EXPECT_EQ(latinMessage->patient().name, QString::fromUtf8("M\xC3\xBCller^J\xC3\xBCrgen^^^"));
}
