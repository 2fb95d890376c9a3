#include "Hl7ModelFixtures.h"

#include "hl7/model/HL7Converter.h"
#include "hl7/model/MessageORM.h"
#include "hl7/model/MessageORR.h"

#include <gtest/gtest.h>

#include <QTextCodec>

using namespace hl7;

namespace {

QByteArray header(const char* version, const char* type = "ORM^O01", const char* tail = "")
{
    return QByteArray("MSH|^~\\&|HIS|HOSP|PACS|RAD|20240517083015||") + type + "|MSG0001|P|" + version + tail;
}

QByteArray join(const QByteArray& first, const QList<QByteArray>& segments)
{
    QByteArray text = first;
    for (const QByteArray& segment : segments)
        text += '\r' + segment;
    return text;
}

struct Result
{
    bool accepted = false;
    std::shared_ptr<Message> message;
    std::shared_ptr<MessageACK> ack;
};

Result parse(const HL7Converter& converter, const QByteArray& text)
{
    Result result;
    result.accepted = converter.parse(text, result.message, result.ack);
    return result;
}

// The segments after the header, as the converter writes them.
QList<QByteArray> writtenSegments(const HL7Converter& converter, const std::shared_ptr<Message>& message)
{
    const QByteArray frame = converter.encode(message, nullptr);
    QList<QByteArray> segments = frame.mid(1, frame.size() - 3).split('\r');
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
        const Result result = parse(*converter, join(header(c.version), c.segments));
        ASSERT_TRUE(result.accepted) << (result.ack ? result.ack->errors().size() : 0);
        EXPECT_EQ(writtenSegments(*converter, result.message), c.segments);
        // The stored form gives back the same message.
        const auto restored = converter->decodeFromDB(converter->encodeToDB(result.message));
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(writtenSegments(*converter, restored), c.segments);
    }
}
