/*
 * Tests the IPC and TQ1 segment classes and the CQ and NDL field types on their own, without a
 * whole message. Field text is parsed into a SegmentRaw and handed to the type's parse. Refusals
 * are checked for the code, severity, position and segment id they record. Accepted values are
 * encoded back and compared as text, which shows which fields and components each type keeps and
 * which it drops.
 */
#include "V251Fixtures.h"

#include "hl7/v251/IPC.h"
#include "hl7/v251/TQ1.h"
#include "hl7/v251/types/CQ.h"
#include "hl7/v251/types/NDL.h"

#include <gtest/gtest.h>

#include <QTextCodec>

using namespace hl7;

namespace {

QTextCodec* utf8() { return QTextCodec::codecForName("UTF-8"); }

// A null array gives a SegmentRaw with no fields at all, which the tables use for a segment that
// arrives with nothing; any other text, even an empty literal, goes through parseFromData with
// default separators.
SegmentRaw fieldsOf(const QByteArray& text)
{
    SegmentRaw raw;
    if (!text.isNull())
        raw.parseFromData(text, Separators());
    return raw;
}

struct Refusal
{
    QByteArray fields;
    bool accepted;
    ErrorCode code;
    int position;
};

// Each row gets a new segment and ErrorInfo, so nothing carries over between rows; accepted rows
// check only the return value, while refused rows must also record severity E and the id passed
// in.
template <typename SegmentType>
void checkRefusals(const std::vector<Refusal>& cases, const char* id)
{
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.fields.toStdString());
        SegmentType segment;
        ErrorInfo error;
        EXPECT_EQ(segment.parse(fieldsOf(c.fields), error, utf8()), c.accepted);
        if (c.accepted)
            continue;
        EXPECT_EQ(error.errorCode, c.code);
        EXPECT_EQ(error.severity, ErrorLevel::E);
        EXPECT_EQ(error.fieldPosition, c.position);
        EXPECT_EQ(error.segmentId, QByteArray(id));
    }
}

// The expected text never holds the segment id and starts with the field separator, as "|A|B|C|D"
// for "A|B|C|D"; a failed parse is reported but the encode still runs.
template <typename SegmentType>
QByteArray roundTrip(const QByteArray& fields)
{
    SegmentType segment;
    ErrorInfo error;
    EXPECT_TRUE(segment.parse(fieldsOf(fields), error, utf8())) << fields.toStdString();
    return segment.encode(utf8()).encode(Separators());
}

} // namespace

TEST(ImagingSegments, IpcRefusesMissingIdentifiersAndWrongComponents)
{
    // For a missing required field the expected position equals the count of fields present: 3 for
    // "A|B|C", 1 for "A", 0 for none. Five components in field 2 or 7 is a data type error at that
    // field, while a tenth field after the AE title is accepted.
    checkRefusals<v251::IPC>(
        {
            {"A|B|C", false, ErrorCode::RequiredFieldMissing, 3},
            {"A", false, ErrorCode::RequiredFieldMissing, 1},
            {QByteArray(), false, ErrorCode::RequiredFieldMissing, 0},
            {"A|1^2^3^4^5|C|D", false, ErrorCode::DataTypeError, 2},
            {"A|B|C|D|||1^2^3^4^5", false, ErrorCode::DataTypeError, 7},
            {"A|B|C|D|MR|P^Protocol^L|ST1|LOC|AE1|ignored", true, ErrorCode::MessageAccepted, 0},
        },
        "IPC");
}

TEST(ImagingSegments, IpcWritesItsIdentifiersAndTrailingFieldsOnlyWhenNeeded)
{
    // Trailing empty fields are not written, so the nine-field row comes back as four, but empty
    // fields before the AE title in field 9 are kept.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"A|B|C|D", "|A|B|C|D"},
        {"A|B|C|D||||||", "|A|B|C|D"},
        {"A|B|C|D|||||AE1", "|A|B|C|D|||||AE1"},
        {"A^NS|B|1.2^X^1.3^ISO|D|MR^MR^DCM|P^Protocol^L", "|A^NS|B|1.2^X^1.3^ISO|D|MR^MR^DCM|P^Protocol^L"},
    };
    for (const auto& [fields, written] : cases)
        EXPECT_EQ(roundTrip<v251::IPC>(fields), written) << fields.toStdString();

    // Present but empty identifiers: the wire reader leaves trailing empty
    // fields out, so the tree is built by hand.
    v251::IPC empty;
    ErrorInfo error;
    SegmentRaw fourEmpty;
    // Four fields each holding one empty repetition; parse accepts them as present and encode
    // writes all four positions back.
    fourEmpty.fields.assign(4, {Field()});
    ASSERT_TRUE(empty.parse(fourEmpty, error, utf8()));
    EXPECT_EQ(empty.encode(utf8()).encode(Separators()), "||||");

    v251::IPC ipc;
    ASSERT_TRUE(ipc.parse(fieldsOf("ACC|5|1.2.3^NS^1.9^ISO|9|CT||||AE_CT"), error, utf8()));
    EXPECT_EQ(ipc.aeTitle(), "AE_CT");
    // The setters change only field 2 and the first component of field 3, so the other study UID
    // components and the AE title in field 9 are written as parsed.
    ipc.setStudyUID("1.2.4");
    ipc.setProcedureId("6");
    EXPECT_EQ(ipc.encode(utf8()).encode(Separators()), "|ACC|6|1.2.4^NS^1.9^ISO|9|CT||||AE_CT");
}

TEST(ImagingSegments, Tq1ReadsItsFieldsAndRefusesBadOnes)
{
    // Field 1 must be a number whenever any field is given: empty with a date in field 7, or "x",
    // is refused at 1. Fields 7 and 8 must read as dates, so the dashed form is refused, while a
    // TQ1 with no fields at all is accepted.
    checkRefusals<v251::TQ1>(
        {
            {"||||||20240520", false, ErrorCode::DataTypeError, 1},
            {"x", false, ErrorCode::DataTypeError, 1},
            {"1||||||not a date", false, ErrorCode::DataTypeError, 7},
            {"1|||||||2024-05-20", false, ErrorCode::DataTypeError, 8},
            {"1||||||20240520", true, ErrorCode::MessageAccepted, 0},
            {QByteArray(), true, ErrorCode::MessageAccepted, 0},
        },
        "TQ1");
    v251::TQ1 timing;
    ErrorInfo error;
    ASSERT_TRUE(timing.parse(fieldsOf("1||||||202405200930"), error, utf8()));
    EXPECT_EQ(timing.start(), QDateTime(QDate(2024, 5, 20), QTime(9, 30)));
    // Parsing the same object again with field 1 alone must still succeed after the earlier parse
    // filled field 7.
    ASSERT_TRUE(timing.parse(fieldsOf("1"), error, utf8()));
}

TEST(ImagingSegments, Tq1WritesBackWhatItKeepsAtItsPositions)
{
    // A 0 in field 1 is written as an empty field, and field 13 is written through CQ, so a
    // quantity of 0 with no units vanishes and "1||||||||||||0" shrinks to "|1".
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"1|2^3|||||20240520093000|||R^Routine", "|1|2^3|||||20240520093000|||R^Routine"},
        {"1||||||20240520", "|1||||||20240520"},
        {"0|||||||20240521", "||||||||20240521"},
        {"0||||||||||||^s", "|||||||||||||^s"},
        {"1||||||||||||5^min&Minutes", "|1||||||||||||5^min&Minutes"},
        {"1||||||||||||0", "|1"},
    };
    for (const auto& [fields, written] : cases)
        EXPECT_EQ(roundTrip<v251::TQ1>(fields), written) << fields.toStdString();

    EXPECT_EQ(v251::TQ1().encode(utf8()).fields.size(), 0u);
    // The constructor's start is written to the second in field 7.
    EXPECT_EQ(v251::TQ1(1, QDateTime(QDate(2024, 5, 20), QTime(9, 30))).encode(utf8()).encode(Separators()),
              "|1||||||20240520093000");
}

TEST(ImagingSegments, CompositeQuantity)
{
    struct Case
    {
        QByteArray field;
        qint64 quantity;
        const char* units;
        QByteArray written;
    };
    // Quantities are whole numbers: "1.5" and "abc" read as 0 without a refusal. Encoding leaves
    // out both the 0 and the -3 and writes only the units component, as "^s".
    const Case cases[] = {
        {"5", 5, "", "5"},
        {"10^min&Minutes&ISO", 10, "min", "10^min&Minutes&ISO"},
        {"1.5", 0, "", ""},
        {"abc^s", 0, "s", "^s"},
        {"-3^s", -3, "s", "^s"},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        SegmentRaw raw = fieldsOf(c.field);
        v251::types::CQ quantity;
        ErrorInfo error;
        // Falls back to a default Field when the text parsed to no fields; otherwise passes the
        // first repetition of the first field.
        EXPECT_TRUE(quantity.parse(raw.fields.empty() ? Field() : raw.fields[0][0], error, utf8()));
        EXPECT_EQ(error.errorCode, ErrorCode::MessageAccepted);
        EXPECT_EQ(quantity.quantity, c.quantity);
        EXPECT_EQ(quantity.units.identifier, c.units);
        EXPECT_EQ(quantity.encode(utf8()).encode(Separators()), c.written);
    }
}

TEST(ImagingSegments, TechnicianNameWithDateAndLocation)
{
    struct Case
    {
        QByteArray field;
        bool accepted;
        const char* dicom;
        QByteArray written; // for accepted fields
    };
    // Subcomponents 2 to 6 of component 1 give the DICOM name with 6 placed before 5, so
    // "T1&Tech&Tom&&Jr&Dr" yields "Tech^Tom^^Dr^Jr". Component 2 is kept as a date-time, an
    // unreadable component 3 is dropped instead of refused, and four subcomponents in component 7
    // are refused.
    const Case cases[] = {
        {"T1", true, "^^^^", "T1"},
        {"T1&Tech&Tom&&Jr&Dr", true, "Tech^Tom^^Dr^Jr", "T1&Tech&Tom&&Jr&Dr"},
        {"T1&Tech^20240520093000^not a date", true, "Tech^^^^", "T1&Tech^20240520093000"},
        {"^^^^^^^^^^3", true, "^^^^", "^^^^^^^^^^3"},
        {"T1&Tech^^^ICU^4^B^HOSP&1.2&ISO", true, "Tech^^^^", "T1&Tech^^^ICU^4^B^HOSP&1.2&ISO"},
        {"T1&Tech^^^^^^A&B&C&D", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        const SegmentRaw raw = fieldsOf(c.field);
        v251::types::NDL technician;
        ErrorInfo error;
        EXPECT_EQ(technician.parse(raw.fields[0][0], error, utf8()), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error.errorCode, ErrorCode::DataTypeError);
            EXPECT_EQ(error.componentNumber, 7);
            continue;
        }
        EXPECT_EQ(technician.toDicomName(), c.dicom);
        EXPECT_EQ(technician.encode(utf8()).encode(Separators()), c.written);
    }
}
