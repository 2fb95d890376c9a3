/*
 * Tests the HL7 v2.3.1 converter in four ways. It checks which segments and messages the converter
 * can create, and how an ORM order is answered by an ORR that copies its patient, order and
 * procedure. It checks when no answer or status message is made at all, and how the OBR technician
 * field is parsed, turned into a DICOM name and written back. message231 builds each incoming text
 * from a fixed MSH header. testHost and parse come from the shared fixtures.
 */
#include "hl7/model/Hl7ModelFixtures.h"

#include "hl7/model/MSH.h"
#include "hl7/model/MessageORR.h"
#include "hl7/model/OrderMessage.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/v231/ConverterV231.h"
#include "hl7/v231/OBR.h"

#include <gtest/gtest.h>

#include <QTextCodec>

using namespace hl7;

namespace {

// The header names RIS as sender and PACS as receiver, uses control id CTRL-3, version 2.3.1 and
// charset 8859/1. The answer tests expect these back with sender and receiver swapped.
QByteArray message231(const char* type, const QList<QByteArray>& segments)
{
    QByteArray text = QByteArray("MSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083015||") + type
                      + "|CTRL-3|P|2.3.1|||AL|NE||8859/1";
    // Each segment is joined to the text before it with a carriage return, so an empty list yields
    // the header alone.
    for (const QByteArray& segment : segments)
        text += '\r' + segment;
    return text;
}

// In the OBR, field 3 holds 5 and field 20 holds 6. The received order reports them as its
// procedure and step ids, and setIds overwrites them in the answer.
const QList<QByteArray> order = {"PID|1||123||Doe^John", "PV1|1|O", "ORC|NW|ORD-1^RIS|77^OLD||SC",
                                 "OBR|1|ORD-1^RIS|5|CT^Head^L||||||||||||||ACC||6||||CT||||||||||3&Tech&Tom",
                                 "OBX|1|NM|29463-7^Body weight^LN||72|kg"};

} // namespace

TEST(ConverterV231, FactoriesOfTheVersion)
{
    const Hl7Host host = testHost("2.3.1");
    v231::ConverterV231 converter(host);
    // Only the exact id "OBR" gets the v2.3.1 class; lowercase, shorter or longer ids and the
    // v2.5.1 segments TQ1 and IPC come back unparsed with their id kept as given.
    EXPECT_NE(std::dynamic_pointer_cast<v231::OBR>(converter.createSegment("OBR")), nullptr);
    for (const char* id : {"obr", "OB", "OBRX", "IPC", "TQ1"}) {
        auto segment = std::dynamic_pointer_cast<UnparsedSegment>(converter.createSegment(id));
        ASSERT_NE(segment, nullptr) << id;
        EXPECT_EQ(segment->encodedId(), QByteArray(id));
    }
    // The v2.5.1 order and response types have no v2.3.1 message, and neither does None; ACK is
    // the one type created here.
    for (MsgType type : {MsgType::OMG, MsgType::ORG, MsgType::OMI, MsgType::ORI, MsgType::None})
        EXPECT_EQ(converter.createMessage(type), nullptr) << static_cast<int>(type);
    auto ack = converter.createMessage(MsgType::ACK);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->version(), ProtocolVersion::V231);
}

TEST(ConverterV231, OrderIsAnsweredWithItsPatientOrderAndProcedure)
{
    const Hl7Host host = testHost("2.3.1");
    v231::ConverterV231 converter(host);
    const Parsed received = parse(converter, message231("ORM^O01", order));
    ASSERT_TRUE(received.accepted);
    auto answer = std::dynamic_pointer_cast<MessageORR>(
        converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, received.message));
    ASSERT_NE(answer, nullptr);
    const auto header = answer->header();
    // The answer goes back to the order's sender: RIS becomes the receiver, PACS the sender, and
    // the charset is kept.
    EXPECT_EQ(header->sender(), "PACS");
    EXPECT_EQ(header->receiver(), "RIS");
    EXPECT_EQ(header->charset(), "8859/1");
    EXPECT_EQ(header->version(), ProtocolVersion::V231);
    EXPECT_EQ(header->type(), MsgType::ORR);
    EXPECT_EQ(answer->msa->msgId(), "CTRL-3");
    EXPECT_TRUE(answer->errors.empty());

    answer->setOrderEvent(OrderEvent::OK);
    // setIds(40, 12, 7) puts 40 in the third ORC field in place of 77^OLD, 12 in OBR field 3 in
    // place of 5, and 7 in OBR field 20 in place of 6.
    answer->setIds(40, 12, 7);
    answer->setStudyUID("1.2.9");
    QList<QByteArray> segments;
    for (const auto& segment : answer->segments())
        segments << segment->encodedId() + segment->encode(QTextCodec::codecForName("UTF-8")).encode(Separators());
    // Five segments and no more: the PV1 and OBX of the order are not copied, and the study UID
    // goes in a ZDS placed between ORC and OBR.
    EXPECT_EQ(segments.size(), 5);
    EXPECT_EQ(segments.value(0).left(3), "MSA");
    EXPECT_EQ(segments.value(1), "PID|1||123||Doe^John");
    EXPECT_EQ(segments.value(2), "ORC|OK|ORD-1^RIS|40||SC");
    EXPECT_EQ(segments.value(3), "ZDS|1.2.9");
    EXPECT_EQ(segments.value(4), "OBR|1|ORD-1^RIS|12|CT^Head^L||||||||||||||ACC||7||||CT||||||||||3&Tech&Tom");

    // The received order keeps its own values.
    auto orm = std::dynamic_pointer_cast<OrderMessage>(received.message);
    // The answer's setters wrote into its own segments; the parsed order still holds NW, 5 and 6.
    EXPECT_EQ(orm->orderEvent(), OrderEvent::NW);
    EXPECT_EQ(orm->procedureId(), 5u);
    EXPECT_EQ(orm->stepId(), 6u);
}

TEST(ConverterV231, NoAnswerBesideOrdersAndNoStatusMessages)
{
    const Hl7Host host = testHost("2.3.1");
    v231::ConverterV231 converter(host);
    const Parsed ack = parse(converter, message231("ACK^O01", {"MSA|AA|1"}));
    ASSERT_TRUE(ack.accepted);
    // An ACK is not an order, so it gets no answer.
    EXPECT_EQ(converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, ack.message), nullptr);

    const Parsed received = parse(converter, message231("ORM^O01", order));
    ASSERT_TRUE(received.accepted);
    // The v2.3.1 converter makes no status message for any order status.
    for (OrderStatus status : {OrderStatus::SC, OrderStatus::IP, OrderStatus::CM, OrderStatus::DC, OrderStatus::CA})
        EXPECT_EQ(converter.createChangeStatusMessage(received.message, "1.2", true, "20240601", 1, 2, 3, status),
                  nullptr);

    // An order that ends after its patient has no ORC or OBR to copy: the
    // answer gets empty ones rather than reading what is not there.
    const Parsed patientOnly = parse(converter, message231("ORM^O01", {"PID|1||123||Doe^John"}));
    ASSERT_TRUE(patientOnly.accepted);
    auto answer = std::dynamic_pointer_cast<MessageORR>(
        converter.createAnswerMessage(AckCode::AE, ErrorCode::ApplicationInternalError, patientOnly.message));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->responses.size(), 1u);
    ASSERT_EQ(answer->responses[0].orders.size(), 1u);
    EXPECT_NE(answer->responses[0].orders[0].orc, nullptr);
    EXPECT_NE(answer->responses[0].orders[0].obr, nullptr);
    // The call has to complete on the empty ORC and OBR; nothing is checked after it.
    answer->setIds(1, 2, 3);
}

TEST(ConverterV231, TechnicianIsAPersonWithTimeAndPlace)
{
    struct Case
    {
        QByteArray field;
        bool accepted;
        // The component that the refusal reports, compared with the componentNumber of ErrorInfo.
        int component; // of the refusal
        const char* dicom;
        QByteArray written;
    };
    // Subcomponents 2 to 6 of the first component are read as family, given, middle, suffix and
    // prefix names. The DICOM name orders them family^given^middle^prefix^suffix, so
    // "T1&Tech&Tom&M&Jr&Dr" gives "Tech^Tom^M^Dr^Jr". Refusals come from subcomponents in
    // component 7, a twelfth component, or ten subcomponents in the first component.
    const Case cases[] = {
        {"T1", true, 0, "^^^^", "T1"},
        {"T1&Tech&Tom^20240520093000", true, 0, "Tech^Tom^^^", "T1&Tech&Tom^20240520093000"},
        {"T1&Tech&Tom&M&Jr&Dr", true, 0, "Tech^Tom^M^Dr^Jr", "T1&Tech&Tom&M&Jr&Dr"},
        {"^^^^^^^^^^3", true, 0, "^^^^", "^^^^^^^^^^3"},
        {"T1^^^^^^A&B&C&D", false, 7, "", ""},
        {"T1^^^^^^^^^^^X", false, 12, "", ""},
        {"1&2&3&4&5&6&7&8&9&10", false, 1, "", ""},
    };
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        SegmentRaw raw;
        raw.parseFromData(c.field, Separators());
        v231::OBR obr;
        ErrorInfo error;
        // raw.fields[0][0] is the first entry of the first field that parseFromData split out of
        // the case text.
        EXPECT_EQ(obr.parseTechnician(raw.fields[0][0], error, utf8), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error.errorCode, ErrorCode::DataTypeError);
            EXPECT_EQ(error.componentNumber, c.component);
            // A refused field leaves nothing half-parsed behind.
            EXPECT_TRUE(obr.isTechnicianEmpty());
            continue;
        }
        EXPECT_EQ(obr.toDicomTechnician(), c.dicom);
        EXPECT_EQ(obr.encodeTechnician(utf8).encode(Separators()), c.written);
    }
    // An OBR that never parsed a technician gives an empty name, whereas an id alone such as "T1"
    // gives "^^^^".
    EXPECT_EQ(v231::OBR().toDicomTechnician(), "");
}
