/*
 * Tests single segments and data types outside a message. Each segment is created by a converter
 * for the given HL7 version, fed the raw fields after its ID, and then checked in one of two ways.
 * Either the refusal is checked (field, error code, repetition and component), or the text it
 * writes back. Separate tests build an ORC through setters, tell weight and height observations
 * apart, and round-trip the CX, EI, HD, XCN, CNN and TQ types, including the DICOM person-name
 * form of XCN. All values are decoded and encoded with the UTF-8 codec.
 */
#include "Hl7ModelFixtures.h"

#include "hl7/model/HL7Converter.h"
#include "hl7/model/OBX.h"
#include "hl7/model/ORC.h"
#include "hl7/model/PID.h"
#include "hl7/v231/types/XCN.h"
#include "hl7/v251/types/CNN.h"
#include "hl7/v251/types/CX.h"
#include "hl7/v251/types/ED.h"
#include "hl7/v251/types/XCN.h"

#include <gtest/gtest.h>

#include <QTextCodec>

using namespace hl7;

namespace {

QTextCodec* utf8() { return QTextCodec::codecForName("UTF-8"); }

// Parses the text as one field and returns its first repetition. An empty text still gives one
// empty repetition, so `at(0)` does not throw.
Field fieldOf(const QByteArray& text)
{
    SegmentRaw raw;
    raw.parseFromData(text, Separators());
    return raw.fields.at(0).at(0);
}

// Expected outcome of parsing one segment. A repetition or component of 0 means the error names
// neither.
struct SegmentCase
{
    const char* version;
    QByteArray text;
    bool ok;
    int field;
    ErrorCode code;
    int repetition = 0;
    int component = 0;
};

// The first three bytes select the segment type, and `mid(4)` drops the ID and the separator after
// it. A new host and converter are built for each case's version. The segment is returned whether
// or not parsing succeeded.
std::shared_ptr<Segment> read(const SegmentCase& c, ErrorInfo& error, bool& ok)
{
    const Hl7Host host = testHost(c.version);
    auto converter = HL7Converter::createParser(host);
    auto segment = converter->createSegment(std::string_view(c.text.constData(), 3));
    SegmentRaw raw;
    raw.parseFromData(c.text.mid(4), Separators());
    ok = segment->parse(raw, error, utf8());
    return segment;
}

QByteArray written(const Segment& segment)
{
    // The ID followed by the encoded fields, each of which starts with '|'. This gives the full
    // segment text, e.g. "ORC|SC||77||CM".
    return segment.encodedId() + segment.encode(utf8()).encode(Separators());
}

} // namespace

TEST(Segments, RefusalsNameFieldCodeAndPlace)
{
    // "1" is ORC-2, so after 23 more separators "x" lands in ORC-25; with 22 it lands in ORC-24.
    // Likewise pid31 puts "x" in PID-31 and obx18 puts it in OBX-18.
    const QByteArray orc25 = "ORC|NW|1" + QByteArray(23, '|') + "x";
    const QByteArray orc24 = "ORC|NW|1" + QByteArray(22, '|') + "x";
    const QByteArray pid31 = "PID|1||1||A" + QByteArray(26, '|') + "x";
    const QByteArray obx18 = "OBX|1|ST|X||v" + QByteArray(13, '|') + "x";
    // A field beyond the segment's length in a version is refused with field 0. A negative set ID
    // is refused, but a non-numeric one is accepted. For PV1-2, an absent field is reported as
    // missing, while an empty field is reported as a table value error.
    const SegmentCase cases[] = {
        {"2.3.1", "ORC|NW", false, 2, ErrorCode::RequiredFieldMissing},
        {"2.3.1", "ORC|NW|", false, 2, ErrorCode::RequiredFieldMissing},
        {"2.3.1", "ORC||123", false, 1, ErrorCode::TableValueNotFound},
        {"2.3.1", "ORC|NW||456", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "ORC|XX|1", false, 1, ErrorCode::TableValueNotFound},
        {"2.3.1", "ORC|NW|1^2^3^4^5", false, 2, ErrorCode::DataTypeError},
        {"2.3.1", "ORC|NW|1||||Z", false, 6, ErrorCode::TableValueNotFound},
        {"2.3.1", "ORC|NW|1|||ZZ", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", orc25, false, 0, ErrorCode::DataTypeError},
        {"2.3.1", orc24, true, 0, ErrorCode::MessageAccepted},
        {"2.5.1", orc25, true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "OBR|1|||", false, 4, ErrorCode::RequiredFieldMissing},
        {"2.3.1", "OBR|1|||^", false, 4, ErrorCode::DataTypeError},
        {"2.3.1", "OBR|1|||CT123", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "OBR|1|1^2^3^4^5||CT", false, 2, ErrorCode::DataTypeError},
        {"2.3.1", "OBR|1|||CT" + QByteArray(12, '|') + "Smith", false, 16, ErrorCode::RequiredFieldMissing, 0, 1},
        {"2.5.1", "OBR|1|||CT" + QByteArray(12, '|') + "^&van", false, 16, ErrorCode::RequiredFieldMissing, 0, 2},
        {"2.3.1", "PID|1||123", false, 5, ErrorCode::RequiredFieldMissing},
        {"2.3.1", "PID|1||123||DOE^JOHN", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "PID|1||||DOE", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "PID|-1||123||DOE", false, 1, ErrorCode::DataTypeError},
        {"2.3.1", "PID|X||123||DOE", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "PID|1||123||DOE|||A", false, 8, ErrorCode::TableValueNotFound},
        {"2.5.1", "PID|1||123||DOE|||A", true, 0, ErrorCode::MessageAccepted},
        {"2.5.1", "PID|1||123||DOE|||f", false, 8, ErrorCode::TableValueNotFound},
        {"2.5.1", "PID|1||1^^^A&B&C&D||DOE", false, 3, ErrorCode::DataTypeError, 1, 4},
        {"2.5.1", "PID|1||1~2^^^^A&B&C&D||DOE", false, 3, ErrorCode::DataTypeError, 2, 5},
        {"2.5.1", "PID|1||1||DOE" + QByteArray(22, '|') + "C^T^" + QByteArray(65, 'x'), false, 27,
         ErrorCode::TableValueNotFound},
        {"2.5.1", "PID|1||1||DOE" + QByteArray(22, '|') + "C^T^", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", pid31, false, 0, ErrorCode::DataTypeError},
        {"2.3.1", "PV1|1", false, 2, ErrorCode::RequiredFieldMissing},
        {"2.3.1", "PV1|||", false, 2, ErrorCode::TableValueNotFound},
        {"2.3.1", "PV1|1|U", false, 2, ErrorCode::TableValueNotFound},
        {"2.5.1", "PV1|1|U", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "PV1|1|O||||||Smith", false, 8, ErrorCode::DataTypeError, 1, 1},
        {"2.3.1", "PV1|1|O||||||1~X", false, 8, ErrorCode::DataTypeError, 2, 1},
        {"2.3.1", "PV1|1|O|||||||||||||A1~ZZ", false, 15, ErrorCode::TableValueNotFound, 2},
        {"2.3.1", "PV1|1|O|||||||||||||||||V1^^^A&B&C&D", false, 19, ErrorCode::DataTypeError, 0, 4},
        {"2.3.1", "OBX|1|NM", false, 3, ErrorCode::RequiredFieldMissing},
        {"2.3.1", "OBX|-1|NM|X||1", false, 1, ErrorCode::DataTypeError},
        {"2.3.1", "OBX|x|NM|X||1", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", "OBX|1|CWE|X||1", false, 2, ErrorCode::TableValueNotFound},
        {"2.3.1", "OBX|1|nm|X||1", false, 2, ErrorCode::TableValueNotFound},
        {"2.3.1", "OBX|1||X||1", false, 2, ErrorCode::TableValueNotFound},
        {"2.3.1", "OBX|1|DT|X||20241301", false, 5, ErrorCode::DataTypeError, 1},
        {"2.3.1", "OBX|1|DT|X||20240101~2024x", false, 5, ErrorCode::DataTypeError, 2},
        {"2.3.1", "OBX|1|NM|X||abc", true, 0, ErrorCode::MessageAccepted},
        {"2.3.1", obx18, false, 0, ErrorCode::DataTypeError},
        {"2.5.1", obx18, true, 0, ErrorCode::MessageAccepted},
        {"2.5.1", "OBX|1|ED|X||^AP^PDF^A", false, 5, ErrorCode::RequiredFieldMissing, 1, 5},
        {"2.5.1", "OBX|1|ED|X||^AP^PDF^base64^x^y^z", false, 5, ErrorCode::TableValueNotFound, 1, 8},
        {"2.5.1", "OBX|1|ED|X||^IM^PDF^A^", false, 5, ErrorCode::RequiredFieldMissing, 1, 6},
        {"2.3.1", "OBX|1|ED|X||^IM^PDF^A^x", false, 5, ErrorCode::TableValueNotFound, 1, 6},
        {"2.3.1", "OBX|1|ED|X||plain", false, 5, ErrorCode::RequiredFieldMissing, 1, 1},
        {"2.3.1", "OBX|1|RP|X||a^b^c^d^e", false, 5, ErrorCode::DataTypeError, 1},
    };
    // For refusals, the repetition and component must match as well as the field and code; 0 is
    // expected where none is named.
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.text.toStdString());
        ErrorInfo error;
        bool ok = false;
        read(c, error, ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok)
            continue;
        EXPECT_EQ(error.fieldPosition, c.field);
        EXPECT_EQ(error.errorCode, c.code);
        EXPECT_EQ(error.fieldRepetition, c.repetition);
        EXPECT_EQ(error.componentNumber, c.component);
    }
}

TEST(Segments, WriteBackOnlyWhatTheyHold)
{
    struct Case
    {
        const char* version;
        QByteArray text;
        QByteArray written;
    };
    // Trailing empty fields are not written, nor are fields the version's segment does not hold.
    // In 2.3.1 a value in OBR-44 is kept, but in OBR-45 and OBR-60 it is dropped. Empty
    // repetitions in PV1-15 are removed. A time is written with a date, a number is rounded to six
    // significant digits, and a non-numeric set ID is written as 0.
    const Case cases[] = {
        {"2.3.1", "ORC|SC|1|2|x~y|CM", "ORC|SC|1|2|x~y|CM"},
        // An empty ORC-7 is one empty timing, which is written.
        {"2.3.1", "ORC|NW|1" + QByteArray(22, '|'), "ORC|NW|1|||||"},
        {"2.3.1", "ORC|NW|1|||||^^^20240101~^^^20240102~x", "ORC|NW|1|||||^^^20240101~^^^20240102~x"},
        {"2.3.1", "OBR|1|||CT", "OBR|1|||CT"},
        {"2.3.1", "OBR|abc|||CT", "OBR|0|||CT"},
        {"2.3.1", "OBR|1||5^NS|CT" + QByteArray(8, '|') + "^^" + QByteArray(6, '|') + "A18",
         "OBR|1||5^NS|CT" + QByteArray(14, '|') + "A18"},
        {"2.5.1", "OBR|1|||CT" + QByteArray(42, '|') + "K46", "OBR|1|||CT" + QByteArray(42, '|') + "K46"},
        {"2.3.1", "OBR|1|||CT" + QByteArray(41, '|') + "K45", "OBR|1|||CT"},
        {"2.3.1", "OBR|1|||CT" + QByteArray(40, '|') + "K44" + QByteArray(16, '|') + "K60",
         "OBR|1|||CT" + QByteArray(40, '|') + "K44"},
        {"2.3.1", "PID|1||123||DOE^JOHN||||||||||||||||||||||||", "PID|1||123||DOE^JOHN"},
        {"2.3.1", "PID|1||123||DOE|||", "PID|1||123||DOE"},
        {"2.3.1", "PID|1||123||DOE||20240101", "PID|1||123||DOE||20240101"},
        {"2.3.1", "PID|1||123||DOE||20240101|M", "PID|1||123||DOE||20240101|M"},
        {"2.3.1", "PID|1||123|X|DOE", "PID|1||123||DOE"},
        {"2.3.1", "PID|1||123||DOE" + QByteArray(14, '|') + "K19", "PID|1||123||DOE" + QByteArray(14, '|') + "K19"},
        {"2.5.1", "PID|1||123||DOE" + QByteArray(22, '|') + "C^T^L|||K30",
         "PID|1||123||DOE" + QByteArray(25, '|') + "K30"},
        {"2.3.1", "PV1|x|O", "PV1|0|O"},
        {"2.3.1", "PV1|1|O||||||123^Smith^John~^Doe", "PV1|1|O||||||123^Smith^John~^Doe"},
        {"2.3.1", "PV1|1|O|||||||||||||A1~~B6", "PV1|1|O|||||||||||||A1~B6"},
        {"2.3.1", "PV1|1|O|||||||||||||||||V123^^^HOSP", "PV1|1|O|||||||||||||||||V123^^^HOSP"},
        // An empty PV1-8 is one empty doctor, which is written.
        {"2.3.1", "PV1|1|O|||||||||||||||||", "PV1|1|O||||||"},
        {"2.3.1", "PV1|1|O|A^B^C|||||||||||||~X", "PV1|1|O|A^B^C|||||"},
        {"2.3.1", "PV1|1|O" + QByteArray(58, '|') + "X", "PV1|1|O" + QByteArray(50, '|')},
        {"2.3.1", "OBX|1|ST|X||abc", "OBX|1|ST|X||abc"},
        {"2.3.1", "OBX|1|ST|X||abc||||||F", "OBX|1|ST|X||abc||||||F"},
        {"2.3.1", "OBX|1|TM|X||0830", "OBX|1|TM|X||19000101083000"},
        {"2.3.1", "OBX|1|NM|X||1.23456789", "OBX|1|NM|X||1.23457"},
        {"2.3.1", "OBX|1|CE|X||a^b~c||||||F||~x", "OBX|1|CE|X||a^b~c||||||F"},
        {"2.5.1", "OBX|1|TS|X||20240517083015+0200", "OBX|1|TS|X||20240517083015+0200"},
        {"2.5.1", "ZDS|1.2.3|extra", "ZDS|1.2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.text.toStdString());
        ErrorInfo error;
        bool ok = false;
        // Only the version and text matter here; the other members are placeholders for the call.
        auto segment = read({c.version, c.text, true, 0, ErrorCode::MessageAccepted}, error, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(written(*segment).toStdString(), c.written.toStdString());
    }
}

TEST(Segments, OrderSegmentBuiltByTheServer)
{
    const Hl7Host host = testHost("2.5.1");
    auto converter = HL7Converter::createParser(host);
    auto orc = std::dynamic_pointer_cast<ORC>(converter->createSegment("ORC"));
    // A newly created ORC with nothing set writes only its ID and one separator.
    EXPECT_EQ(written(*orc), "ORC|");
    orc->setEvent(OrderEvent::SC);
    orc->setInternalId("77");
    orc->setStatus(OrderStatus::CM);
    // SC goes to ORC-1, the internal ID to ORC-3 and the status to ORC-5, with empty fields
    // between them.
    EXPECT_EQ(written(*orc), "ORC|SC||77||CM");

    ErrorInfo error;
    bool ok = false;
    auto parsed = std::dynamic_pointer_cast<ORC>(read({"2.5.1", "ORC|NW|1|5^NS^1.2^ISO", true, 0, {}}, error, ok));
    ASSERT_TRUE(ok);
    parsed->setInternalId("6");
    // Setting the internal ID replaces all four components of the parsed ORC-3 with the single
    // value.
    EXPECT_EQ(written(*parsed), "ORC|NW|1|6");
}

TEST(Segments, ObservationsOfWeightAndHeight)
{
    struct Case
    {
        QByteArray text;
        bool weight;
        bool height;
    };
    // Recognition depends on the code and coding system in OBX-3. The alternate triplet
    // (components 4 to 6) is consulted only when the first triplet is empty. An unknown coding
    // system matches neither, even with a known code.
    const Case cases[] = {
        {"OBX|1|NM|29463-7^Body weight^LN||72.5|kg", true, false},
        {"OBX|1|NM|8302-2^Body height^LN||180|cm", false, true},
        {"OBX|1|NM|188752^W^MDC||72|kg", true, false},
        {"OBX|1|NM|188736^H^MDC||1.8|m", false, true},
        {"OBX|1|NM|^^^27113001^W^SCT||72|kg", true, false},
        {"OBX|1|NM|1234^X^LN^27113001^W^SCT||72|kg", false, false},
        {"OBX|1|NM|29463-7^W^XX||72|kg", false, false},
    };
    for (const Case& c : cases) {
        ErrorInfo error;
        bool ok = false;
        auto obx = std::dynamic_pointer_cast<OBX>(read({"2.5.1", c.text, true, 0, {}}, error, ok));
        ASSERT_TRUE(ok) << c.text.toStdString();
        EXPECT_EQ(obxIsWeight(obx), c.weight) << c.text.toStdString();
        EXPECT_EQ(obxIsHeight(obx), c.height) << c.text.toStdString();
    }
    // A null pointer is answered with false.
    EXPECT_FALSE(obxIsWeight(nullptr));
}

TEST(DataTypes, IdentifiersReadAndWriteAsTheyCame)
{
    // Only the first subcomponent of CX-1 is kept ("A&B" gives "A"). A value only in component 11
    // is not held, so it is written as nothing.
    const std::pair<const char*, const char*> cx[] = {
        {"123", "123"},
        {"123^^^HOSP&1.2.3&ISO^MR", "123^^^HOSP&1.2.3&ISO^MR"},
        {"A&B", "A"},
        {"1^^^^^^20240101^20991231^J1^AG", "1^^^^^^20240101^20991231^J1^AG"},
        {"1^^^^^^^^^AG&Agency&L&&&&v1", "1^^^^^^^^^AG&Agency&L&&&&v1"},
        {"^^^^^^^^^^X", ""},
    };
    for (const auto& [text, back] : cx) {
        v251::types::CX id;
        ErrorInfo error;
        ASSERT_TRUE(id.parse(fieldOf(text), error, utf8())) << text;
        EXPECT_EQ(id.encode(utf8()).encode(Separators()), back) << text;
    }
    const std::pair<const char*, const char*> ei[] = {{"A", "A"}, {"A^NS", "A^NS"}, {"A^NS^^ISO", "A^NS^^ISO"}};
    for (const auto& [text, back] : ei) {
        types::EI id;
        ErrorInfo error;
        ASSERT_TRUE(id.parse(fieldOf(text), error, utf8())) << text;
        EXPECT_EQ(id.encode(utf8()).encode(Separators()), back) << text;
    }
    types::EI five;
    ErrorInfo error;
    // Five components are one more than EI holds, so parsing fails and no identifier is stored.
    EXPECT_FALSE(five.parse(fieldOf("1^2^3^4^5"), error, utf8()));
    EXPECT_TRUE(five.entityIdentifier.isEmpty());
    types::HD type;
    type.universalIdType = "ISO";
    // An HD with only its third member set is written as subcomponents with two empty ones in
    // front.
    EXPECT_EQ(Field(std::vector<Component>{type.encode(utf8())}).encode(Separators()), "&&ISO");
}

TEST(DataTypes, NamesInDicomForm)
{
    struct Case
    {
        const char* version;
        const char* text;
        const char* dicom;
        const char* written;
    };
    // A family-name prefix subcomponent is moved before the surname ("Berg&van" gives "van Berg").
    // An empty DICOM result goes with name type "B" in component 10, while "L" there still gives a
    // name. A 2.3.1 value in component 7 and a 2.5.1 "MD" there are not written back.
    const Case cases[] = {
        {"2.3.1", "^Berg&van^Anna", "van Berg^Anna^^^", "^Berg&van^Anna"},
        {"2.5.1", "^Berg&van^Anna", "van Berg^Anna^^^", "^Berg&van^Anna"},
        {"2.3.1", "12", "^^^^", "12"},
        {"2.3.1", "1^Smith^^^^^L", "Smith^^^^", "1^Smith"},
        {"2.3.1", "1^Smith^^^^^MD", "Smith^^^^", "1^Smith"},
        {"2.3.1", "1^Smith^^^^^^^^B", "", "1^Smith^^^^^^^^B"},
        {"2.5.1", "1^Smith^^^^^MD^^^B", "", "1^Smith^^^^^^^^B"},
        {"2.5.1", "1^Smith^^^^^MD^^^L", "Smith^^^^", "1^Smith^^^^^^^^L"},
        {"2.3.1", "^Smith", "Smith^^^^", "^Smith"},
        {"2.3.1", "1^A^B^^^^^^X9", "A^B^^^", "1^A^B||||||X9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.text);
        std::shared_ptr<types::XCN> name;
        if (std::string(c.version) == "2.3.1")
            name = std::make_shared<v231::types::XCN>();
        else
            name = std::make_shared<v251::types::XCN>();
        ErrorInfo error;
        ASSERT_TRUE(name->parse(fieldOf(c.text), error, utf8()));
        EXPECT_EQ(name->toDicomPN(), c.dicom);
        // "||" in the expected text is turned into "^^", so the last case expects its input back
        // unchanged.
        EXPECT_EQ(name->encode(utf8()).encode(Separators()), QByteArray(c.written).replace("||", "^^"));
    }
    v251::types::CNN person;
    ErrorInfo error;
    SegmentRaw raw;
    // Component 2 holds the CNN value as subcomponents, with the prefix in the sixth.
    raw.parseFromData("x^123&Smith&John&&&Dr", Separators());
    ASSERT_TRUE(person.parse(raw.fields[0][0].components[1], error, utf8()));
    EXPECT_EQ(person.familyName, "Smith");
    EXPECT_EQ(person.prefix, "Dr");
    EXPECT_EQ(Field(std::vector<Component>{person.encode(utf8())}).encode(Separators()), "123&Smith&John&&&Dr");
}

TEST(DataTypes, TimingKeepsWhatItDoesNotRead)
{
    // Components TQ does not interpret, such as component 6 in "1^^^^^X", are written back as they
    // came.
    const std::pair<const char*, const char*> cases[] = {
        {"1^once^^20240517083015", "1^once^^20240517083015"},
        {"plain", "plain"},
        {"1^^^^^X", "1^^^^^X"},
        {"^^^20240517083015^20240517093015", "^^^20240517083015^20240517093015"},
        {"", ""},
    };
    for (const auto& [text, back] : cases) {
        types::TQ timing;
        timing.parse(fieldOf(text), utf8());
        EXPECT_EQ(timing.encode(utf8()).encode(Separators()), back) << text;
    }
    types::TQ timing;
    timing.parse(fieldOf("1^once^^20240517083015"), utf8());
    // The start time is read from component 4 as local date and time.
    EXPECT_EQ(timing.startTime(), QDateTime(QDate(2024, 5, 17), QTime(8, 30, 15)));
}
