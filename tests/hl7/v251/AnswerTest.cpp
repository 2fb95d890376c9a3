/*
 * Tests the HL7 v2.5.1 converter's answers and status messages. It checks the segment and message
 * factories, and that ORM, OMG and OMI orders are answered by ORR, ORG and ORI messages addressed
 * back to the sender. Identifiers set on an answer change only the answer, and only order messages
 * are answered. Status messages are rebuilt from orders stored in database text, with their ids
 * and start time replaced. DICOM date-time texts are parsed, and queued status messages must read
 * back unchanged. message251, parse, accepted and testHost come from V251Fixtures.
 */
#include "V251Fixtures.h"

#include "hl7/model/MSH.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/v251/DicomDateTime.h"
#include "hl7/v251/ERR.h"
#include "hl7/v251/IPC.h"
#include "hl7/v251/MessageOMG.h"
#include "hl7/v251/MessageOMI.h"
#include "hl7/v251/MessageORG.h"
#include "hl7/v251/MessageORI.h"
#include "hl7/v251/MessageORR.h"
#include "hl7/v251/OBR.h"
#include "hl7/v251/TQ1.h"

#include <gtest/gtest.h>

#include <QTextCodec>
#include <QTimeZone>

using namespace hl7;

namespace {

// ORC field 3 holds 77^OLD^1.2^ISO, ZDS holds an old study UID, and two TQ1 segments surround a
// TQ2. OBR field 3 is 5^X and field 20 is 6, so an answer that replaces only the first component
// turns 5^X into 12^X.
const QList<QByteArray> generalOrder = {
    "PID|1||123||Doe^John", "PV1|1|O", "ORC|NW|ORD-1^RIS|77^OLD^1.2^ISO||SC", "ZDS|1.2.3.old",
    "TQ1|1||||||20240520093000", "TQ2|1", "TQ1|2||||||20240521093000", "OBR|1|ORD-1^RIS|5^X|CT^Head^L||||||||||||||ACC||6"};

// In the IPC, fields 2 to 4 hold the procedure id, study UID and step id that the answers and
// status messages replace. The OBR here has no field 3 of its own.
const QList<QByteArray> imagingOrder = {"PID|1||123||Doe^John", "PV1|1|O", "ORC|NW|ORD-1^RIS|77", "TQ1|1||||||20240520",
                                        "OBR|1|ORD-1^RIS||CT^Head^L", "IPC|ACC-1|5^NS|1.2.3^NS|6|MR^MR^DCM||||AE_MR"};

// The segments of a message as the converter writes them, without header.
QList<QByteArray> written(const HL7Converter& converter, const std::shared_ptr<Message>& message)
{
    QList<QByteArray> segments;
    for (const auto& segment : message->segments()) {
        // Every segment is encoded with UTF-8 and default separators and prefixed with its id,
        // which gives lines comparable to the fixture lists.
        const SegmentRaw raw = segment->encode(QTextCodec::codecForName("UTF-8"));
        segments << segment->encodedId() + raw.encode(Separators());
    }
    return segments;
}

} // namespace

TEST(Answers, FactoriesOfTheVersion)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    EXPECT_EQ(converter.version(), ProtocolVersion::V251);
    // TQ1, IPC and MSH get typed classes. Any other id, including a lowercase "msh" and near
    // misses such as IP or IPCX, comes back unparsed with its id unchanged.
    EXPECT_NE(std::dynamic_pointer_cast<v251::TQ1>(converter.createSegment("TQ1")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<v251::IPC>(converter.createSegment("IPC")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<MSH>(converter.createSegment("MSH")), nullptr);
    for (const char* id : {"TQ2", "msh", "IP", "IPCX"}) {
        auto segment = std::dynamic_pointer_cast<UnparsedSegment>(converter.createSegment(id));
        ASSERT_NE(segment, nullptr) << id;
        EXPECT_EQ(segment->encodedId(), QByteArray(id));
    }
    // Each of the four v2.5.1 order and response types is created and reports its own type; None
    // yields null.
    const std::pair<MsgType, bool> types[] = {{MsgType::OMG, true}, {MsgType::ORG, true}, {MsgType::OMI, true},
                                              {MsgType::ORI, true}, {MsgType::None, false}};
    for (const auto& [type, made] : types) {
        auto message = converter.createMessage(type);
        EXPECT_EQ(message != nullptr, made);
        if (message) {
            EXPECT_EQ(message->type(), type);
        }
    }
    auto ack = converter.createMessage(MsgType::ACK);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->version(), ProtocolVersion::V251);
}

TEST(Answers, EachOrderIsAnsweredByItsResponseAddressedToTheSender)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    struct Case
    {
        const char* type;
        QList<QByteArray> segments;
        MsgType answer;
        const char* structure;
        // The ids expected in the answer: MSA and ERR first, then the copied segments. PV1, NTE
        // and ZDS of the order are not among them, while timing segments and an IPC are.
        QList<QByteArray> ids; // segments of the answer after the header
    };
    const Case cases[] = {
        {"ORM^O01", {"PID|1||123||A", "ORC|NW|1|77", "ZDS|1.2", "OBR|1||5|CT", "NTE|1||n"}, MsgType::ORR, "ORR_O02",
         {"MSA", "ERR", "PID", "ORC", "OBR"}},
        {"OMG^O19^OMG_O19", generalOrder, MsgType::ORG, "ORG_O20",
         {"MSA", "ERR", "PID", "ORC", "TQ1", "TQ2", "TQ1", "OBR"}},
        {"OMI^O23^OMI_O23", imagingOrder, MsgType::ORI, "ORI_O24",
         {"MSA", "ERR", "PID", "ORC", "TQ1", "OBR", "IPC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Parsed received = parse(converter, message251(c.type, c.segments, "8859/1"));
        ASSERT_TRUE(received.accepted);
        // A refusal with error text, used for all three order types.
        auto answer = converter.createAnswerMessage(AckCode::AE, ErrorCode::UnknownKeyIdentifier,
                                                    received.message, QStringLiteral("Unknown order"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->type(), c.answer);
        const auto header = answer->header();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->sender(), "PACS");
        EXPECT_EQ(header->receiver(), "RIS");
        EXPECT_EQ(header->charset(), "8859/1");
        EXPECT_EQ(header->version(), ProtocolVersion::V251);
        // The answer gets a message id of its own; the order's control id CTRL-9 appears only in
        // the MSA.
        EXPECT_NE(header->messageId(), "CTRL-9");
        const QByteArray frame = converter.encode(answer, nullptr);
        // The message structure, such as ORR_O02, is expected as a component of the header's type
        // field.
        EXPECT_TRUE(frame.contains(QByteArray("^") + c.structure + "|")) << frame.toStdString();
        EXPECT_TRUE(frame.contains("\rMSA|AE|CTRL-9|")) << frame.toStdString();
        // The refusal names its cause, and nothing says it was accepted.
        EXPECT_TRUE(frame.contains("\rMSA|AE|CTRL-9|Unknown order")) << frame.toStdString();
        EXPECT_TRUE(frame.contains("|204")) << frame.toStdString();
        // The deprecation warning that an accepted ORM carries does not appear in a refusal.
        EXPECT_FALSE(frame.contains("Deprecated")) << frame.toStdString();
        QList<QByteArray> ids;
        for (const auto& segment : answer->segments())
            ids << segment->encodedId();
        EXPECT_EQ(ids, c.ids);
        // The answer reads back as a message of its type.
        // The answer passes its own grammar when read back.
        const auto back = converter.decodeFromDB(converter.encodeToDB(answer));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type(), c.answer);
    }

    const Parsed orm = parse(converter, message251("ORM^O01", cases[0].segments));
    auto orr = std::dynamic_pointer_cast<v251::MessageORR>(
        converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, orm.message));
    ASSERT_NE(orr, nullptr);
    // An accepted ORM still gets one ERR, a warning of severity W whose text names the ORM message
    // as deprecated for v2.5.1.
    ASSERT_EQ(orr->errors.size(), 1u);
    auto warning = std::dynamic_pointer_cast<v251::ERR>(orr->errors.front());
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->texts(), std::vector<QString>{"Deprecated ORM message for HL7 v2.5.1"});
    EXPECT_EQ(warning->data().front().severity, ErrorLevel::W);
}

TEST(Answers, IdentifiersGoIntoTheAnswerNotIntoTheReceivedOrder)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);

    auto omg = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", generalOrder));
    ASSERT_NE(omg, nullptr);
    auto org = converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, omg);
    auto response = std::dynamic_pointer_cast<OrderResponseMessage>(org);
    ASSERT_NE(response, nullptr);
    response->setOrderEvent(OrderEvent::OK);
    // 4000000000 exceeds a signed 32-bit int and is still written in full in ORC field 3. The step
    // id -7 is written as "-7" in OBR field 20.
    response->setIds(4000000000u, 12, -7);
    response->setStudyUID("1.2.3.new");
    QList<QByteArray> segments = written(converter, org);
    EXPECT_TRUE(segments.contains("ORC|OK|ORD-1^RIS|4000000000||SC")) << segments.join(" ").toStdString();
    EXPECT_TRUE(segments.contains("ZDS|1.2.3.new"));
    // The ZDS with the new study UID follows the ORC directly.
    EXPECT_EQ(segments.indexOf("ZDS|1.2.3.new"), segments.indexOf("ORC|OK|ORD-1^RIS|4000000000||SC") + 1);
    EXPECT_TRUE(segments.contains("OBR|1|ORD-1^RIS|12^X|CT^Head^L||||||||||||||ACC||-7"));
    // The parsed OMG still holds NW, the ORC id 77 and procedure 5.
    EXPECT_EQ(omg->orderEvent(), OrderEvent::NW);
    EXPECT_EQ(omg->orderGroup.orc->internalId().entityIdentifier, "77");
    EXPECT_EQ(omg->procedureId(), 5u);

    auto omi = accepted<v251::MessageOMI>(converter, message251("OMI^O23^OMI_O23", imagingOrder));
    ASSERT_NE(omi, nullptr);
    auto ori = std::dynamic_pointer_cast<v251::MessageORI>(
        converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, omi));
    ASSERT_NE(ori, nullptr);
    ori->setIds(17, 5, 9);
    ori->setStudyUID("1.2.9");
    segments = written(converter, ori);
    // setIds(17, 5, 9) with study 1.2.9 changes IPC fields 2 to 4 to 5^NS, 1.2.9^NS and 9 and
    // keeps the other IPC fields.
    EXPECT_TRUE(segments.contains("IPC|ACC-1|5^NS|1.2.9^NS|9|MR^MR^DCM||||AE_MR"))
        << segments.join(" ").toStdString();
    // The received IPC keeps its step id 6.
    EXPECT_EQ(omi->orderGroup.ipc->stepID(), "6");

    // An imaging order without IPC is answered with an IPC of the archive's
    // identifiers only.
    QList<QByteArray> withoutIpc = imagingOrder;
    // The IPC is the last segment of imagingOrder, so removing it leaves the OMI without one.
    withoutIpc.removeLast();
    auto bare = accepted<v251::MessageOMI>(converter, message251("OMI^O23^OMI_O23", withoutIpc));
    ASSERT_NE(bare, nullptr);
    auto bareAnswer = converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, bare);
    ASSERT_NE(bareAnswer, nullptr);
    std::static_pointer_cast<OrderResponseMessage>(bareAnswer)->setIds(17, 5, 9);
    // The new IPC holds only procedure 5 and step 9, with no accession and no study UID, since
    // setStudyUID was not called.
    EXPECT_TRUE(written(converter, bareAnswer).contains("IPC||5||9"));
}

// Default-constructed ORG and ORI have no response groups. The setters must neither fail on them
// nor add any group.
TEST(Answers, SettersOnAnAnswerWithoutResponseChangeNothing)
{
    v251::MessageORG org;
    v251::MessageORI ori;
    for (OrderResponseMessage* response : std::initializer_list<OrderResponseMessage*>{&org, &ori}) {
        response->setIds(1, 2, 3);
        response->setStudyUID("1.2");
        response->setOrderEvent(OrderEvent::OK);
        response->setOrderStatus(OrderStatus::CM);
    }
    EXPECT_TRUE(org.responseGroups.empty());
    EXPECT_TRUE(ori.responseGroups.empty());
}

TEST(Answers, OnlyOrderMessagesAreAnswered)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    // Responses and acknowledgements parse and are accepted, yet none of them is an order.
    const QList<std::pair<const char*, QList<QByteArray>>> others = {
        {"ORR^O02", {"MSA|AA|1", "PID|1||1||A", "ORC|OK|1", "OBR|1||5|CT"}},
        {"ORG^O20^ORG_O20", {"MSA|AA|1", "PID|1||1||A", "ORC|OK|1", "OBR|1||5|CT"}},
        {"ORI^O24^ORI_O24", {"MSA|AA|1", "PID|1||1||A", "ORC|OK|1", "OBR|1||5|CT"}},
        {"ACK^O01^ACK", {"MSA|AA|1"}},
    };
    for (const auto& [type, segments] : others) {
        const Parsed received = parse(converter, message251(type, segments));
        ASSERT_TRUE(received.accepted) << type;
        EXPECT_EQ(converter.createAnswerMessage(AckCode::AA, ErrorCode::MessageAccepted, received.message), nullptr)
            << type;
    }
}

TEST(StatusMessages, RepeatTheStoredOrderWithTheArchivesIdentifiers)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    // Stored orders are read back from their database text form.
    auto stored = [&](const char* type, const QList<QByteArray>& segments) {
        const Parsed received = parse(converter, message251(type, segments));
        // Stored orders are parsed first, so only accepted messages are encoded to database text
        // and decoded again.
        return converter.decodeFromDB(converter.encodeToDB(received.message));
    };
    const auto omg = stored("OMG^O19^OMG_O19", generalOrder);
    ASSERT_NE(omg, nullptr);

    // Arguments after the order are study UID, start flag, start time, then 7, 12 and 40. Here 40
    // goes to ORC field 3, 12 to OBR field 3 and 7 to OBR field 20, the reverse of setIds' order.
    // The ORC control becomes SC and its status field IP.
    auto status = converter.createChangeStatusMessage(omg, "1.2.840.5", false, QString(), 7, 12, 40, OrderStatus::IP);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->type(), MsgType::OMG);
    EXPECT_EQ(status->header(), nullptr);
    // The status message repeats every stored segment, PV1 and timing included, with only the ids,
    // order control, status and ZDS changed.
    EXPECT_EQ(written(converter, status),
              (QList<QByteArray>{"PID|1||123||Doe^John", "PV1|1|O", "ORC|SC|ORD-1^RIS|40||IP", "ZDS|1.2.840.5",
                                 "TQ1|1||||||20240520093000", "TQ2|1", "TQ1|2||||||20240521093000",
                                 "OBR|1|ORD-1^RIS|12^X|CT^Head^L||||||||||||||ACC||7"}));
    // The stored order is unchanged.
    EXPECT_EQ(written(converter, omg), generalOrder);

    // With the start flag set, the first TQ1's start time becomes the given DICOM text. Its six
    // fraction digits are cut to three and its +0130 offset is kept, and the TQ2 line no longer
    // appears.
    status = converter.createChangeStatusMessage(omg, "1.2.840.5", true, "20240601101530.123456+0130", 7, 12, 40,
                                                 OrderStatus::CM);
    ASSERT_NE(status, nullptr);
    const QList<QByteArray> withStart = written(converter, status);
    EXPECT_TRUE(withStart.contains("TQ1|1||||||20240601101530.123+0130")) << withStart.join(" ").toStdString();
    EXPECT_FALSE(withStart.contains("TQ2|1"));
    EXPECT_TRUE(withStart.contains("ORC|SC|ORD-1^RIS|40||CM"));

    const auto omi = stored("OMI^O23^OMI_O23", imagingOrder);
    ASSERT_NE(omi, nullptr);
    status = converter.createChangeStatusMessage(omi, "1.2.840.6", false, QString(), 7, 12, 40, OrderStatus::DC);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->type(), MsgType::OMI);
    // For an OMI there is no ZDS; the study UID goes into IPC field 3. OBR field 18 stays empty
    // because the stored OBR has none.
    EXPECT_EQ(written(converter, status),
              (QList<QByteArray>{"PID|1||123||Doe^John", "PV1|1|O", "ORC|SC|ORD-1^RIS|40||DC", "TQ1|1||||||20240520",
                                 "OBR|1|ORD-1^RIS|12|CT^Head^L||||||||||||||||7",
                                 "IPC|ACC-1|12^NS|1.2.840.6^NS|7|MR^MR^DCM||||AE_MR"}));

    // Orders of other types and of the other version get none.
    const auto orm = stored("ORM^O01", {"PID|1||1||A", "ORC|NW|1", "OBR|1||5|CT"});
    ASSERT_NE(orm, nullptr);
    // ORM is not answered with a status message.
    EXPECT_EQ(converter.createChangeStatusMessage(orm, "1.2", false, QString(), 1, 2, 3, OrderStatus::CM), nullptr);
    // Nor does a stored order without its ORC and OBR: the message would
    // repeat them empty and could not be read back.
    EXPECT_EQ(converter.createChangeStatusMessage(std::make_shared<v251::MessageOMG>(), "1.2", false, QString(), 1, 2,
                                                  3, OrderStatus::CM),
              nullptr);
    EXPECT_EQ(converter.createChangeStatusMessage(std::make_shared<v251::MessageOMI>(), "1.2", false, QString(), 1, 2,
                                                  3, OrderStatus::CM),
              nullptr);
}

TEST(StatusMessages, DicomDateTimeTexts)
{
    struct Case
    {
        const char* text;
        QDateTime expected; // invalid: refused
        int offset;         // seconds east of UTC, when the text has one
    };
    // Accepted forms are YYYY, YYYYMMDD, YYYYMMDDHHMM and YYYYMMDDHHMMSS. A fraction of one to six
    // digits may follow the seconds and is cut to milliseconds, so .1234 gives 123 and .5 gives
    // 500. An optional ±HHMM offset becomes a fixed offset, +0130 giving 5400 seconds. Hours
    // without minutes, seven fraction digits, separators, a fraction before the seconds and month
    // 13 are refused.
    const QDate day(2024, 6, 1);
    const Case cases[] = {
        {"20240601", QDateTime(day, QTime(0, 0)), 0},
        {"202406011015", QDateTime(day, QTime(10, 15)), 0},
        {"20240601101530", QDateTime(day, QTime(10, 15, 30)), 0},
        {"20240601101530.1234", QDateTime(day, QTime(10, 15, 30, 123)), 0},
        {"20240601101530.123456", QDateTime(day, QTime(10, 15, 30, 123)), 0},
        {"20240601101530.5", QDateTime(day, QTime(10, 15, 30, 500)), 0},
        {"20240601101530+0130", QDateTime(day, QTime(10, 15, 30), QTimeZone(5400)), 5400},
        {"20240601101530-0130", QDateTime(day, QTime(10, 15, 30), QTimeZone(-5400)), -5400},
        {"2024", QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 0},
        {"2024060110", QDateTime(), 0},
        {"20240601101530.1234567", QDateTime(), 0},
        {"2024-06-01", QDateTime(), 0},
        {"", QDateTime(), 0},
        {"20240601 1015", QDateTime(), 0},
        {"202406.1", QDateTime(), 0},
        {"20240601.1", QDateTime(), 0},
        {"20241301", QDateTime(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime value = v251::parseDicomDateTime(c.text);
        EXPECT_EQ(value.isValid(), c.expected.isValid());
        if (!c.expected.isValid())
            continue;
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(value.date(), c.expected.date());
        EXPECT_EQ(value.time(), c.expected.time());
        if (c.offset != 0) {
            EXPECT_EQ(value.offsetFromUtc(), c.offset);
        } else {
            // Without an offset in the text, the value is in local time.
            EXPECT_EQ(value.timeSpec(), Qt::LocalTime);
        }
    }
}

// The road of a status message: the order is stored, read back, answered
// by a status message, which is queued and read back by the send poll.
TEST(StatusMessages, QueuedTextReadsBackAsTheSameMessage)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    // The second and fourth orders have no ZDS and no TQ1, and the fourth IPC has no coding
    // systems in its ids. Each must still be stored and rebuilt.
    const std::pair<const char*, QList<QByteArray>> orders[] = {
        {"OMG^O19^OMG_O19", generalOrder},
        // A general order without ZDS and timing: its ORC and OBR must be
        // stored with it.
        {"OMG^O19^OMG_O19",
         {"PID|1||PAT-G1^^^HOSP^MR||Doe^John^Q||19800102|M", "PV1|1|O|RAD^101^1",
          "ORC|NW|ORD-G1^HIS|||SC||^^^20240520093000^^R",
          "OBR|1|ORD-G1^HIS||CT-HEAD^CT Head^LOCAL^^CT of the head^L2|||20240517||||||Suspected bleed|||99^House^"
          "Gregory||ACC-G1||||||CT"}},
        {"OMI^O23^OMI_O23", imagingOrder},
        {"OMI^O23^OMI_O23",
         {"PID|1||123||Doe^John", "PV1|1|O", "ORC|NW|ORD-2^RIS", "OBR|1|ORD-2^RIS||CT^Head^L", "IPC|ACC-2|5|1.2.3|6"}},
    };
    for (const auto& [type, segments] : orders) {
        SCOPED_TRACE(segments.join(" ").toStdString());
        const Parsed received = parse(converter, message251(type, segments));
        ASSERT_TRUE(received.accepted);
        const auto stored = converter.decodeFromDB(converter.encodeToDB(received.message));
        ASSERT_NE(stored, nullptr);
        // Storing must keep the segments exactly as received before a status message is built from
        // them.
        EXPECT_EQ(written(converter, stored), segments);
        for (bool start : {false, true}) {
            auto status = converter.createChangeStatusMessage(stored, "1.2.840.5", start, "20240601101530", 7, 12,
                                                              40, OrderStatus::IP);
            ASSERT_NE(status, nullptr);
            // Status messages come without a header, so one is created here before the message is
            // written to text as a queued one would be.
            status->createHeader("PACS", "RIS", "UNICODE UTF-8", nullptr);
            const QString queued = converter.encodeToDB(status);
            const auto back = converter.decodeFromDB(queued);
            ASSERT_NE(back, nullptr) << queued.toStdString();
            // Both with and without a new start time, the decoded text must give the same segments
            // as the message that was queued.
            EXPECT_EQ(written(converter, back), written(converter, status));
        }
    }
}
