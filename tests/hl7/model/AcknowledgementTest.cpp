/*
 * Tests the acknowledgement model: how MSA fields are read and written, which segment orders a
 * v2.5.1 ACK accepts, which segments an ACK takes in, and the ERR segment forms of v2.3.1 and
 * v2.5.1. Each check parses or encodes with the default separators and UTF-8, and compares
 * ErrorInfo's position and code with the expected refusal.
 */
#include "Hl7ModelFixtures.h"

#include "hl7/model/MSH.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/UnparsedSegment.h"
#include "hl7/v231/ERR.h"
#include "hl7/v251/ERR.h"

#include <gtest/gtest.h>

#include <QTextCodec>

using namespace hl7;

namespace {

QTextCodec* utf8() { return QTextCodec::codecForName("UTF-8"); }

// A null array yields a tree with no fields at all, which differs from an empty but present field.
SegmentRaw tree(const QByteArray& fields)
{
    SegmentRaw raw;
    if (!fields.isNull())
        raw.parseFromData(fields, Separators());
    return raw;
}

// Known ids get their model class, with ERR in its v2.5.1 form. Any other id, such as SFT, becomes
// an UnparsedSegment carrying that id.
std::shared_ptr<Segment> segmentOf(const char* id)
{
    const std::string text(id);
    if (text == "MSH")
        return std::make_shared<MSH>();
    if (text == "MSA")
        return std::make_shared<MSA>();
    if (text == "ERR")
        return std::make_shared<v251::ERR>();
    return std::make_shared<UnparsedSegment>(text);
}

} // namespace

TEST(Acknowledgements, ReadsTheAcknowledgementSegment)
{
    struct Case
    {
        QByteArray fields; // null: no field at all
        bool ok;
        int field;
        ErrorCode code;
        AckCode ack;
        ErrorCode error;
        const char* text;
    };
    // The refusals: no field 1 gives RequiredFieldMissing at 1, and a missing id gives it at 2.
    // Lowercase "aa" is not in the table. An empty but present field 6 is refused as a table
    // value, and a non-numeric field 7 as a data type error. "207^..." in field 6 reads as
    // ApplicationInternalError.
    const Case cases[] = {
        {QByteArray(), false, 1, ErrorCode::RequiredFieldMissing, AckCode::AA, ErrorCode::NoError, ""},
        {"AA", false, 2, ErrorCode::RequiredFieldMissing, AckCode::AA, ErrorCode::NoError, ""},
        {"aa|1", false, 1, ErrorCode::TableValueNotFound, AckCode::AA, ErrorCode::NoError, ""},
        {"CR|1", true, 0, ErrorCode::MessageAccepted, AckCode::CR, ErrorCode::NoError, ""},
        {"AE|1|oops|x|y", true, 0, ErrorCode::MessageAccepted, AckCode::AE, ErrorCode::NoError, "oops"},
        {"AE|1|||||", false, 6, ErrorCode::TableValueNotFound, AckCode::AE, ErrorCode::NoError, ""},
        {"AE|1|t|||207^Application internal error", true, 0, ErrorCode::MessageAccepted, AckCode::AE,
         ErrorCode::ApplicationInternalError, "t"},
        {"AE|1|t||||x", false, 7, ErrorCode::DataTypeError, AckCode::AE, ErrorCode::NoError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.toStdString());
        MSA msa;
        ErrorInfo error;
        EXPECT_EQ(msa.parse(tree(c.fields), error, utf8()), c.ok);
        EXPECT_EQ(error.fieldPosition, c.field);
        EXPECT_EQ(error.errorCode, c.code);
        // After a refusal, only the error position and code are checked.
        if (!c.ok)
            continue;
        EXPECT_EQ(msa.code(), c.ack);
        EXPECT_EQ(msa.msgId(), "1");
        EXPECT_EQ(msa.error(), c.error);
        EXPECT_EQ(msa.text(), c.text);
    }
}

TEST(Acknowledgements, WritesOnlyTheFieldsItHolds)
{
    // Only the fields that are set are written. Fields 3 to 5 stay empty, and a default MSA writes
    // AA with an empty id.
    EXPECT_EQ(MSA::create(AckCode::AE, "9", ErrorCode::ApplicationInternalError, {})->encode(utf8()).encode(
                  Separators()),
              "|AE|9||||207^Application internal error");
    EXPECT_EQ(MSA().encode(utf8()).encode(Separators()), "|AA|");
}

TEST(Acknowledgements, GrammarOfTheAcknowledgement)
{
    struct Case
    {
        std::vector<const char*> ids;
        bool ok;
        int refusedAt;
        std::size_t errors;
    };
    // MSH comes first, optional SFT follows, then exactly one MSA, then any number of ERR
    // segments. refusedAt is the 1-based position of the first out-of-place segment, and zero when
    // the order is accepted. An empty list is accepted.
    const Case cases[] = {
        {{"MSH", "SFT", "MSA", "ERR", "ERR"}, true, 0, 2},
        {{"MSH", "MSA", "SFT"}, false, 3, 0},
        {{"MSH", "MSA", "MSA"}, false, 3, 0},
        {{"MSA"}, false, 1, 0},
        {{"MSH", "ERR"}, false, 2, 0},
        {{"MSH"}, true, 0, 0},
        {{}, true, 0, 0},
    };
    for (const Case& c : cases) {
        MessageACK ack(ProtocolVersion::V251);
        std::vector<std::shared_ptr<Segment>> segments;
        for (const char* id : c.ids)
            segments.push_back(segmentOf(id));
        ErrorInfo error;
        EXPECT_EQ(ack.validateSegments(std::move(segments), error), c.ok) << c.ids.size();
        EXPECT_EQ(error.segmentSequence, c.refusedAt);
        EXPECT_EQ(ack.errors().size(), c.errors);
        if (!c.ok)
            EXPECT_EQ(error.errorCode, ErrorCode::SegmentSequenceError);
    }
}

TEST(Acknowledgements, TakesOnlyItsOwnSegments)
{
    // A PID is ignored, so the ACK holds no MSA and no segments.
    MessageACK ack(ProtocolVersion::V231);
    ack.addSegment(std::make_shared<UnparsedSegment>("PID"));
    EXPECT_EQ(ack.msa(), nullptr);
    EXPECT_TRUE(ack.segments().empty());
    ack.addSegment(MSA::create(AckCode::AA, "1", ErrorCode::MessageAccepted, {}));
    ack.addSegment(std::make_shared<v231::ERR>());
    ack.addError(std::make_shared<v231::ERR>());
    const auto segments = ack.segments();
    ASSERT_EQ(segments.size(), 3u);
    // Both addSegment and addError keep ERR segments, and the MSA is listed first.
    EXPECT_EQ(segments[0]->id(), SegmentId::MSA);
}

TEST(Acknowledgements, ErrorSegmentsOfBothVersions)
{
    ErrorInfo record;
    record.segmentId = "PID";
    record.fieldPosition = 3;
    record.errorCode = ErrorCode::RequiredFieldMissing;

    v231::ERR old;
    EXPECT_TRUE(old.data().empty());
    old.addError(record);
    old.addError(record);
    // data() returns a copy, so clearing it leaves both stored errors.
    std::vector<ErrorInfo> copy = old.data();
    copy.clear();
    ASSERT_EQ(old.data().size(), 2u);
    // v2.3.1 writes each error as a "~" repetition, with code and text as "&" subcomponents.
    // v2.5.1 writes the location, the code, the text in component 8, and severity E.
    EXPECT_EQ(old.encode(utf8()).encode(Separators()),
              "|PID^0^3^101&Required field missing~PID^0^3^101&Required field missing");

    v251::ERR current;
    current.addError(record, "Patient identifier missing");
    EXPECT_EQ(current.encode(utf8()).encode(Separators()),
              "||PID^^3|101^Required field missing^^^^^^^Patient identifier missing|E");

    struct Case
    {
        const char* fields;
        bool ok;
        int field;
        ErrorCode code;
    };
    // A valid read keeps severity W. Without field 3 the read fails at 3, a non-numeric sequence
    // fails at 2, severity X fails at 4, and too many location components fail at 2.
    const Case cases[] = {
        {"|PID^1^3|101^x|W", true, 0, ErrorCode::MessageAccepted},
        {"|PID^1^3", false, 3, ErrorCode::RequiredFieldMissing},
        {"|PID^x^3|101|E", false, 2, ErrorCode::DataTypeError},
        {"|PID^1^3|101|X", false, 4, ErrorCode::DataTypeError},
        {"|PID^1^2^3^4^5^6|101|E", false, 2, ErrorCode::DataTypeError},
    };
    for (const Case& c : cases) {
        v251::ERR read;
        ErrorInfo error;
        EXPECT_EQ(read.parse(tree(c.fields), error, utf8()), c.ok) << c.fields;
        EXPECT_EQ(error.fieldPosition, c.field) << c.fields;
        EXPECT_EQ(error.errorCode, c.code) << c.fields;
        if (c.ok) {
            ASSERT_EQ(read.data().size(), 1u);
            EXPECT_EQ(read.data()[0].segmentId, "PID");
            EXPECT_EQ(read.data()[0].segmentSequence, 1);
            EXPECT_EQ(read.data()[0].errorCode, ErrorCode::RequiredFieldMissing);
            EXPECT_EQ(read.data()[0].severity, ErrorLevel::W);
        }
    }
    v231::ERR oldRead;
    ErrorInfo error;
    // The v2.3.1 reader takes one error per repetition. A repetition with only a segment id still
    // counts as one error.
    ASSERT_TRUE(oldRead.parse(tree("MSH^1^9^207&Application internal error~ORC"), error, utf8()));
    ASSERT_EQ(oldRead.data().size(), 2u);
    EXPECT_EQ(oldRead.data()[0].fieldPosition, 9);
    EXPECT_EQ(oldRead.data()[0].errorCode, ErrorCode::ApplicationInternalError);
    EXPECT_EQ(oldRead.data()[1].segmentId, "ORC");
}
