/*
 * Checks how ORM and ORR messages of both supported versions are parsed, written back, stored and
 * turned into DICOM terms. Messages are built with header(), which fills MSH up to the version,
 * and join(), which appends segments after CRs. writtenSegments encodes a parsed message and
 * strips the frame and the MSH, so the rest can be compared with the list that was joined.
 * checkGrammar runs tables of segment-id sequences through one converter and expects either
 * acceptance or a SegmentSequenceError naming the first refused segment. The remaining tests read
 * patient, procedure and step data from a realistic order and build an ORR answer.
 */
#include "Hl7ModelFixtures.h"

#include "hl7/model/HL7Converter.h"
#include "hl7/model/MessageORM.h"
#include "hl7/model/MessageORR.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/v251/MessageORM.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTextCodec>

using namespace hl7;

namespace {

QByteArray header(const char* version, const char* type = "ORM^O01", const char* tail = "")
{
    // HIS at HOSP sends to PACS at RAD with MSH-10 MSG0001 and processing ID P; tail continues
    // after MSH-12, so "|||AL" would set MSH-15.
    return QByteArray("MSH|^~\\&|HIS|HOSP|PACS|RAD|20240517083015||") + type + "|MSG0001|P|" + version + tail;
}

QByteArray join(const QByteArray& first, const QList<QByteArray>& segments)
{
    QByteArray text = first;
    // A CR goes before each added segment, so the text never ends with a segment separator.
    for (const QByteArray& segment : segments)
        text += '\r' + segment;
    return text;
}

// The segments after the header, as the converter writes them.
QList<QByteArray> writtenSegments(const HL7Converter& converter, const std::shared_ptr<Message>& message)
{
    const QByteArray frame = converter.encode(message, nullptr);
    // Strips the 0x0B start byte and the 0x1C 0x0D end before splitting on CR.
    QList<QByteArray> segments = frame.mid(1, frame.size() - 3).split('\r');
    // Dropping the MSH lines the list up with what was passed to join().
    segments.removeFirst();
    return segments;
}

// A realistic radiology order: identifiers with assigning authorities, two
// names, a visit with doctors and a pregnancy status, a timed order, a
// procedure with provider and technician, weight and height, and notes with
// every kind of escape.
const QList<QByteArray> fullOrder = {
    R"(NTE|1||Order from \T\ for radiology)",
    R"(PID|1|PAT-2^^^OLD|123456^^^HOSP&1.2.3.4&ISO^MR~X99^^^OTHER||Doe^John^Q^Jr^Dr^^L~Roe^Johnny^^^^^A|Smith|19800102|M|||Main St 1^^Town^^12345)",
    R"(NTE|1||Patient note)",
    R"(PV1|1|O|RAD^101^1|||||1234^Welby^Marcus^^^Dr~5678^Kildare^James|||||||B6||||V123^^^HOSP)",
    R"(ORC|NW|ORD-1^HIS|77^PACS||SC||^^^20240520093000^^R)",
    R"(OBR|1|ORD-1^HIS||CT-HEAD^CT Head^LOCAL^^CT of the head^L2|||20240517||||||Suspected bleed|||99^House^Gregory||ACC-42||STEP-7||||CT||||||||||T1&Tech&Tom||||||||||PROC-1^Head CT^LOCAL)",
    R"(NTE|1||Contrast: no \F\ allergy\X0D\second line \S\ \R\ \E\ \.br\third)",
    R"(OBX|1|NM|29463-7^Body weight^LN||72.5|kg|||||F)",
    R"(OBX|2|NM|8302-2^Body height^LN||180|cm|||||F)",
    R"(OBX|3|ST|NOTE^Remark^L||Fasting since 6\E\00||||||F)",
    R"(OBX|4|DT|LMP^Last period^L||20240401||||||F)",
    R"(NTE|1||after observation)",
};

} // namespace

TEST(OrderMessages, ParseAndWriteKeepEverySegmentAfterTheHeader)
{
    struct Case
    {
        const char* name;
        const char* version;
        QList<QByteArray> segments;
    };
    // Every row must come back byte for byte after the MSH, in the order received: "" null values,
    // repeated identifiers and names, escape sequences in notes and OBX values, and segments such
    // as ZDS, CTD, FT1, DG1, CTI and BLG.
    const Case cases[] = {
        {"full order 2.5.1", "2.5.1", fullOrder},
        {"full order 2.3.1", "2.3.1", fullOrder},
        {"patient only", "2.5.1", {"PID|1||123||Doe^Jane|||F"}},
        {"empty and null fields", "2.3.1",
         {R"(PID|1||123||""^Jane|||F|||"")", "ORC|CA|1", R"(OBR|1|||X^Y^L|||||||||"")"}},
        {"repetitions and insurance", "2.5.1",
         {"PID|1||1~2~3||A~B", "PD1|||Clinic", "PV1|1|I", "PV2|||Reason", "IN1|1|PLAN", "IN2|1", "IN3|1",
          "GT1|1||Payer", "AL1|1||Penicillin", "ORC|NW|9", "ZDS|1.2.840.10008.1", "OBR|1|9||US"}},
        {"order details, charges and billing", "2.5.1",
         {"PID|1||1||A", "ORC|SC|9", "OBR|1|9||US", "NTE|1||n", "CTD|1", "OBX|1|ED|PDF||^AP^PDF^Base64^SGVsbG8=",
          "NTE|1||o", "FT1|1", "CTI|1", "BLG|1"}},
        {"diagnosis and image reference 2.3.1", "2.3.1",
         {"PID|1||1||A", "ORC|SC|9", "OBR|1|9||US", "NTE|1||n", "DG1|1", "OBX|1|RP|IMG||http://x/1^PACS&1.2&ISO^IM^JPG",
          "CTI|1", "BLG|1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hl7Host host = testHost(c.version);
        auto converter = HL7Converter::createParser(host);
        const Parsed result = parse(*converter, join(header(c.version), c.segments));
        ASSERT_TRUE(result.accepted) << (result.ack ? result.ack->errors().size() : 0);
        EXPECT_EQ(writtenSegments(*converter, result.message), c.segments);
        // The stored form gives back the same message.
        const auto restored = converter->decodeFromDB(converter->encodeToDB(result.message));
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(writtenSegments(*converter, restored), c.segments);
    }
}

namespace {

// Minimal segments by id, enough for the grammar.
QByteArray minimal(const QByteArray& id)
{
    // Each text is just full enough that only its place in the message decides acceptance.
    static const QMap<QByteArray, QByteArray> texts{
        {"PID", "PID|1||1||Doe"}, {"PV1", "PV1|1|O"}, {"ORC", "ORC|NW|1"}, {"OBR", "OBR|1|||CT"},
        {"OBX", "OBX|1|ST|X||v"}, {"ZDS", "ZDS|1.2.3"},   {"MSA", "MSA|AA|1"}, {"ERR", "ERR||MSH^1|101^x|E"}};
    // Ids without an entry become the id followed by |1, for example NTE|1 or BLG|1.
    return texts.value(id, id + "|1");
}

QByteArray messageOf(const char* version, const char* type, const QList<QByteArray>& ids)
{
    QList<QByteArray> segments;
    for (const QByteArray& id : ids)
        segments << minimal(id);
    return join(header(version, type), segments);
}

struct GrammarCase
{
    QList<QByteArray> ids; // after the MSH
    int refusedAt;         // 0: accepted; else the 1-based sequence (MSH is 1)
    const char* refusedId;
};

void checkGrammar(const char* version, const char* type, const std::vector<GrammarCase>& cases)
{
    const Hl7Host host = testHost(version);
    auto converter = HL7Converter::createParser(host);
    for (const GrammarCase& c : cases) {
        const QByteArray text = messageOf(version, type, c.ids);
        SCOPED_TRACE(QString::fromLatin1(text).replace('\r', " / ").toStdString());
        const Parsed result = parse(*converter, text);
        EXPECT_EQ(result.accepted, c.refusedAt == 0);
        if (c.refusedAt == 0)
            continue;
        ASSERT_NE(result.ack, nullptr);
        // header() sets no MSH-15 or MSH-16, so a grammar refusal is answered with AE, and the
        // first record must be a SegmentSequenceError at the expected place.
        EXPECT_EQ(result.ack->msa()->code(), AckCode::AE);
        const ErrorInfo record = result.ack->errors().at(0)->data().at(0);
        EXPECT_EQ(record.errorCode, ErrorCode::SegmentSequenceError);
        EXPECT_EQ(record.segmentSequence, c.refusedAt);
        EXPECT_EQ(record.segmentId, c.refusedId);
    }
}

} // namespace

TEST(OrderMessages, GrammarOfTheOrderMessage)
{
    // The patient section must come first, so ORC without PID is refused at 2. PD1 after NTE, IN3
    // right after IN1, NTE or a second PV1 after PV1, a PID or ORC after an order, OBR twice, and
    // BLG repeated or followed by OBR are each refused at the offending segment; for PID, NTE, PD1
    // that is sequence 4, counting MSH as 1.
    const std::vector<GrammarCase> common = {
        {{"PID"}, 0, ""},
        {{"NTE", "NTE", "PID", "PV1", "ORC", "OBR"}, 0, ""},
        {{"NTE", "PID", "NTE", "PV1", "PV2", "PV2", "IN1", "IN2", "IN3", "GT1", "AL1", "AL1", "ORC", "OBR"}, 0, ""},
        {{"PID", "AL1", "PD1", "ORC", "OBR"}, 0, ""},
        {{"PID", "IN1", "ORC", "OBR", "OBX", "NTE", "OBX"}, 0, ""},
        {{"ORC", "OBR"}, 2, "ORC"},
        {{"PID", "NTE", "PD1"}, 4, "PD1"},
        {{"PID", "IN1", "IN3"}, 4, "IN3"},
        {{"PID", "IN1", "IN2", "IN1"}, 5, "IN1"},
        {{"PID", "PV1", "NTE"}, 4, "NTE"},
        {{"PID", "PV1", "PV1"}, 4, "PV1"},
        {{"PID", "ORC", "OBR", "PID"}, 5, "PID"},
        {{"PID", "ORC", "OBR", "ORC", "OBR"}, 5, "ORC"},
        {{"PID", "ORC", "OBR", "OBR"}, 5, "OBR"},
        {{"PID", "ORC", "OBR", "BLG", "OBR"}, 6, "OBR"},
        {{"PID", "ORC", "OBR", "BLG", "BLG"}, 6, "BLG"},
        {{"PID", "ORC", "OBR", "OBX", "NTE", "PV1"}, 7, "PV1"},
        // A segment the grammar does not know is kept aside, not refused.
        {{"PID", "ZZZ"}, 0, ""},
        {{"PID", "ORC", "OBR", "ZZZ", "ZXY"}, 0, ""},
        {{"PID", "ORC", "OBR", "ZDS", "CTI", "CTI", "BLG"}, 0, ""},
    };
    checkGrammar("2.3.1", "ORM^O01", common);
    // The 2.5.1 converter takes ORM^O01 both with structure ORM_O01 here and without it below.
    checkGrammar("2.5.1", "ORM^O01^ORM_O01", common);
    // In 2.3.1, DG1 may follow the order notes, but NTE after DG1 and any CTD are refused.
    checkGrammar("2.3.1", "ORM^O01",
                 {{{"PID", "ORC", "OBR", "NTE", "DG1", "OBX"}, 0, ""},
                  {{"PID", "ORC", "OBR", "DG1", "NTE"}, 6, "NTE"},
                  {{"PID", "ORC", "OBR", "CTD"}, 5, "CTD"}});
    // In 2.5.1, CTD, FT1, CTI and BLG may follow in that order and a ZDS may come between two
    // OBRs, but NTE after CTD and FT1 after CTI are refused.
    checkGrammar("2.5.1", "ORM^O01",
                 {{{"PID", "ORC", "OBR", "NTE", "CTD", "OBX", "FT1", "CTI", "BLG"}, 0, ""},
                  {{"PID", "ORC", "OBR", "ZDS", "OBR"}, 0, ""},
                  {{"PID", "ORC", "OBR", "CTD", "NTE"}, 6, "NTE"},
                  {{"PID", "ORC", "OBR", "CTI", "FT1"}, 6, "FT1"}});
}

TEST(OrderMessages, MessagesWithoutPatientSectionKeepTheCallersRecord)
{
    for (const QList<QByteArray>& ids : {QList<QByteArray>{}, QList<QByteArray>{"NTE", "NTE"}}) {
        v251::MessageORM message;
        std::vector<std::shared_ptr<Segment>> segments{std::make_shared<MSH>()};
        for (int i = 0; i < ids.size(); ++i)
            segments.push_back(std::make_shared<UnparsedSegment>("NTE"));
        ErrorInfo record;
        record.fieldPosition = 42;
        // Without a PID the list is refused, and when the list holds only MSH, or MSH followed by
        // NTEs, the caller's record is left as it was: fieldPosition stays 42 and segmentSequence
        // 0.
        EXPECT_FALSE(message.validateSegments(std::move(segments), record));
        EXPECT_EQ(record.fieldPosition, 42);
        EXPECT_EQ(record.segmentSequence, 0);
    }
    v251::MessageORM empty;
    ErrorInfo record;
    // An empty list, with not even an MSH, is refused at sequence 1.
    EXPECT_FALSE(empty.validateSegments({}, record));
    EXPECT_EQ(record.segmentSequence, 1);
}

TEST(OrderMessages, GrammarOfTheOrderResponse)
{
    // In the ORR, MSA comes first and only once, ERR must precede NTE, and ORC needs its OBR; a
    // PID may open each response group, as the two-group row shows.
    const std::vector<GrammarCase> cases = {
        {{"MSA"}, 0, ""},
        {{"MSA", "ERR", "ERR", "NTE"}, 0, ""},
        {{"MSA", "NTE", "ERR"}, 4, "ERR"},
        {{"ORC"}, 2, "ORC"},
        {{"MSA", "ORC", "OBR", "ZDS", "NTE", "CTI"}, 0, ""},
        {{"MSA", "ORC", "NTE"}, 4, "NTE"},
        {{"MSA", "PID", "ORC", "ORC"}, 5, "ORC"},
        {{"MSA", "PID", "ORC"}, 4, ""},
        {{"MSA", "PID", "NTE", "ORC", "OBR", "PID", "ORC", "OBR"}, 0, ""},
        {{"MSA", "ORC", "OBR", "CTI", "NTE"}, 6, "NTE"},
        {{"MSA", "MSA"}, 3, "MSA"},
    };
    checkGrammar("2.5.1", "ORR^O02^ORR_O02", cases);
    checkGrammar("2.3.1", "ORR^O02", cases);

    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    // The two PID groups become two responses: the NTE after the first PID is that group's note,
    // and the second group's ORC and OBR form its one order.
    const Parsed result =
        parse(*converter, messageOf("2.5.1", "ORR^O02", {"MSA", "PID", "NTE", "ORC", "OBR", "PID", "ORC", "OBR"}));
    ASSERT_TRUE(result.accepted);
    const auto orr = std::dynamic_pointer_cast<MessageORR>(result.message);
    ASSERT_EQ(orr->responses.size(), 2u);
    EXPECT_EQ(orr->responses[0].notes.size(), 1u);
    EXPECT_EQ(orr->responses[1].orders.size(), 1u);
}

TEST(OrderMessages, ResponseCarriesTheServersIdentifiersAndStudy)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const Parsed order = parse(*converter, join(header("2.5.1"), fullOrder));
    ASSERT_TRUE(order.accepted);

    // Built as the service builds it: MSA, one group with the PID, one order
    // with the ORC and the OBR of the order being answered.
    auto orr = std::dynamic_pointer_cast<MessageORR>(converter->createMessage(MsgType::ORR));
    ASSERT_NE(orr, nullptr);
    // setIds is called again after the response is added; the expected ORC-3 17, OBR-3 5 and 9 in
    // place of STEP-7 are those of the later call.
    orr->setIds(1, 2, 3);
    // MSA-2 answers the ID of the received order, MSG0001.
    orr->msa = MSA::create(AckCode::AA, order.message->header()->messageId(), ErrorCode::MessageAccepted, {});
    const auto segments = order.message->segments();
    // Returns the first segment of that id in the received order, or an empty pointer.
    auto find = [&](SegmentId id) {
        for (const auto& segment : segments)
            if (segment->id() == id)
                return segment;
        return std::shared_ptr<Segment>();
    };
    MessageORR::Order built;
    built.orc = std::dynamic_pointer_cast<ORC>(find(SegmentId::ORC));
    built.obr = std::dynamic_pointer_cast<OBR>(find(SegmentId::OBR));
    orr->responses.push_back({std::dynamic_pointer_cast<PID>(find(SegmentId::PID)), {}, {built}});
    orr->setIds(17, 5, 9);
    // Setting the study UID twice leaves one ZDS with the later value, written between ORC and
    // OBR.
    orr->setStudyUID("1.2.3");
    orr->setStudyUID("1.2.3.4");
    // OK replaces NW in ORC-1 and IP replaces SC in ORC-5, while ORC-2 and the timing in ORC-7 are
    // kept from the received ORC.
    orr->setOrderEvent(OrderEvent::OK);
    orr->setOrderStatus(OrderStatus::IP);
    orr->createHeader("PACS", "HIS", "", order.message->header());

    const QList<QByteArray> written = writtenSegments(*converter, orr);
    ASSERT_EQ(written.size(), 5);
    EXPECT_EQ(written[0], "MSA|AA|MSG0001||||0^Message accepted");
    EXPECT_TRUE(written[1].startsWith("PID|1|"));
    EXPECT_EQ(written[2], "ORC|OK|ORD-1^HIS|17||IP||^^^20240520093000^^R");
    EXPECT_EQ(written[3], "ZDS|1.2.3.4");
    EXPECT_TRUE(written[4].startsWith("OBR|1|ORD-1^HIS|5|CT-HEAD^"));
    EXPECT_TRUE(written[4].contains("|ACC-42||9|")) << written[4].toStdString();

    // What the hospital sends back later carries the same identifiers.
    const Parsed again = parse(*converter, join(header("2.5.1", "ORR^O02"), written));
    ASSERT_TRUE(again.accepted);
    auto read = std::dynamic_pointer_cast<MessageORR>(again.message);
    EXPECT_EQ(read->responses.at(0).orders.at(0).zds->studyUID(), "1.2.3.4");
    EXPECT_EQ(read->responses.at(0).orders.at(0).orc->internalId().entityIdentifier, "17");
}

TEST(OrderMessages, OrderInDicomTerms)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    const Parsed result = parse(*converter, join(header("2.5.1"), fullOrder));
    ASSERT_TRUE(result.accepted);
    auto order = std::dynamic_pointer_cast<OrderMessage>(result.message);

    // The patient comes from the first PID-3 identifier (123456, not PID-2) and the first name
    // repetition with prefix and suffix swapped (Doe^John^Q^Jr^Dr gives Doe^John^Q^Dr^Jr). OBX
    // weight in kg and height in cm give metres (180 becomes 1.8), and OBR-13 becomes the
    // additional information.
    const PatientInfo patient = order->patient();
    EXPECT_EQ(patient.id, "123456");
    EXPECT_EQ(patient.name, "Doe^John^Q^Dr^Jr");
    EXPECT_EQ(patient.sex, PatientSex::M);
    EXPECT_EQ(patient.birthDate.date(), QDate(1980, 1, 2));
    EXPECT_DOUBLE_EQ(patient.weight, 72.5);
    EXPECT_DOUBLE_EQ(patient.height, 1.8);
    EXPECT_EQ(patient.pregnancyStatus, 3);
    EXPECT_EQ(patient.additionalInfo, "Suspected bleed");

    // OBR-16 gives the requesting physician, the first repetition of PV1-8 the referring one,
    // PV1-19 the admission ID, and OBR-44 the procedure code and text.
    const RequestProcedure procedure = order->procedureInfo();
    EXPECT_EQ(procedure.accessionNumber, "ACC-42");
    EXPECT_EQ(procedure.requestingPhysician, "House^Gregory^^^");
    EXPECT_EQ(procedure.referringPhysician, "Welby^Marcus^^Dr^");
    EXPECT_EQ(procedure.admissionId, "V123");
    EXPECT_EQ(procedure.codeValue, "PROC-1");
    EXPECT_EQ(procedure.description, "Head CT");

    // The fourth component of ORC-7 gives the start time, OBR-24 the modality, the subcomponents
    // of OBR-34 the performer and OBR-20 the step ID. Code, scheme and description come from the
    // alternate components of OBR-4, whose empty alternate ID yields an empty code.
    const ProcedureStep step = order->stepInfo();
    EXPECT_EQ(step.startDateTime, QDateTime(QDate(2024, 5, 20), QTime(9, 30)));
    EXPECT_EQ(step.modality, "CT");
    EXPECT_EQ(step.performingPhysician, "Tech^Tom^^^");
    EXPECT_EQ(step.codeValue, "");
    EXPECT_EQ(step.codingSchemeDesignator, "L2");
    EXPECT_EQ(step.description, "CT of the head");
    EXPECT_EQ(step.id, "STEP-7");

    EXPECT_EQ(order->orderEvent(), OrderEvent::NW);
    // The order ID is the number in ORC-3, 77.
    EXPECT_EQ(order->orderId(), 77u);
    EXPECT_EQ(order->procedureId(), 0u);
}

TEST(OrderMessages, IdentifiersUnitsAndMissingParts)
{
    const Hl7Host host = testHost("2.3.1");
    auto converter = HL7Converter::createParser(host);
    struct Case
    {
        QList<QByteArray> segments;
        quint32 orderId;
        double weight;
        double height;
    };
    // ORC-3 is read as a number kept to 32 bits: 00042 gives 42, 4294967338 (2^32 + 42) also gives
    // 42, and A42 gives 0. Weight in g and height in mm are scaled, so 705 g gives 0.705 and 175
    // mm gives 0.175; a height under the MDC code with no units is taken as 1.7.
    const Case cases[] = {
        {{"PID|1||1||A", "ORC|NW|1|00042", "OBR|1|||CT"}, 42, 0, 0},
        {{"PID|1||1||A", "ORC|NW|1|4294967338", "OBR|1|||CT"}, 42, 0, 0},
        {{"PID|1||1||A", "ORC|NW|1|A42", "OBR|1|||CT"}, 0, 0, 0},
        {{"PID|1||1||A", "ORC|NW|1", "OBR|1|||CT", "OBX|1|NM|29463-7^W^LN||705|g", "OBX|2|NM|8302-2^H^LN||175|mm"},
         0, 0.705, 0.175},
        {{"PID|1||1||A", "ORC|NW|1", "OBR|1|||CT", "OBX|1|NM|X^W^SCT^27113001^W^SCT||80|lb",
          "OBX|2|NM|188736^H^MDC||1.7"},
         0, 0, 1.7},
        {{"PID|1||1||A", "ORC|NW|1", "OBR|1|||CT", "OBX|1|NM|^^^27113001^W^SCT||80|^^^kg"}, 0, 80, 0},
        {{"PID|1||1||A", "ORC|NW|1", "OBR|1|||CT", "OBX|1|NM|1^W^LN^27113001^W^SCT||80|kg"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QByteArray text = join(header("2.3.1"), c.segments);
        SCOPED_TRACE(QString::fromLatin1(text).replace('\r', " / ").toStdString());
        const Parsed result = parse(*converter, text);
        ASSERT_TRUE(result.accepted);
        auto order = std::dynamic_pointer_cast<OrderMessage>(result.message);
        EXPECT_EQ(order->orderId(), c.orderId);
        // The 80 lb row and the row whose primary code is 1^W^LN leave the weight at 0, while the
        // row with only the alternate code and kg in the alternate unit component gives 80.
        EXPECT_DOUBLE_EQ(order->patient().weight, c.weight);
        EXPECT_DOUBLE_EQ(order->patient().height, c.height);
        EXPECT_EQ(order->patient().pregnancyStatus, 4);
    }

    // A message with only a PID has no ORC or OBR: order and step IDs read 0, the event is
    // Unknown, and the DICOM procedure and step forms throw ConvertToDicomError instead of
    // returning empty data.
    const Parsed patientOnly = parse(*converter, join(header("2.3.1"), {"PID|1||1||A"}));
    ASSERT_TRUE(patientOnly.accepted);
    auto order = std::dynamic_pointer_cast<OrderMessage>(patientOnly.message);
    EXPECT_EQ(order->orderEvent(), OrderEvent::Unknown);
    EXPECT_EQ(order->orderId(), 0u);
    EXPECT_EQ(order->stepId(), 0u);
    EXPECT_THROW(order->stepInfo(), ConvertToDicomError);
    EXPECT_THROW(order->procedureInfo(), ConvertToDicomError);
    order->setOrderEvent(OrderEvent::CA); // no ORC: nothing to change, nothing thrown
    EXPECT_EQ(order->orderEvent(), OrderEvent::Unknown);
}
