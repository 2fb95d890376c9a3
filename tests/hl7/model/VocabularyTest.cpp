/*
 * Checks the text tables and parsers of the HL7 model: enum-to-text conversion, exact-match code
 * parsing, character-set names to Qt codecs, diagnostic section codes to DICOM modalities, and
 * reading and writing HL7 dates and time stamps. Each test calls the free functions directly. Only
 * the character-set test needs a host built by the fixture, which supplies the fallback charset.
 */
#include "Hl7ModelFixtures.h"

#include "hl7/model/CommonHL7Internal.h"

#include <gtest/gtest.h>

#include <QTextCodec>
#include <QTimeZone>

#include <stdexcept>

using namespace hl7;

TEST(Vocabulary, TextsOfKnownAndUnknownValues)
{
    EXPECT_EQ(toString(SegmentId::ZDS), "ZDS");
    EXPECT_EQ(toString(SegmentId::ODS), "ODS");
    // Casted numbers must give an empty text, just as the None and Unknown members do, so callers
    // can test for emptiness instead of catching.
    EXPECT_EQ(toString(static_cast<SegmentId>(36)), "");
    EXPECT_EQ(toString(ErrorCode::ApplicationInternalError), "Application internal error");
    EXPECT_EQ(toString(static_cast<ErrorCode>(104)), "");
    EXPECT_EQ(toString(OrderStatus::A), "A");
    EXPECT_EQ(toString(static_cast<OrderStatus>(0)), "");
    EXPECT_EQ(toString(OrderStatus::None), "");
    EXPECT_EQ(toString(OrderEvent::Unknown), "");
    EXPECT_EQ(toString(AckType::None), "");
    EXPECT_EQ(toString(AckCode::CR), "CR");
    EXPECT_EQ(toString(ProtocolVersion::V251), "2.5.1");
    EXPECT_EQ(toString(ProtocolVersion::None), "");
    EXPECT_EQ(toString(ProcessingMode::None), "");
    EXPECT_EQ(toString(ErrorLevel::E), "E");
    EXPECT_EQ(toString(OrderResponseFlag::None), "");
    EXPECT_EQ(toString(OrderResponseFlag::N), "N");
}

// Parsers compare exactly: case differences and empty input fall back to Unknown or None rather
// than to a near match.
TEST(Vocabulary, ReadsCodesExactly)
{
    EXPECT_EQ(parseOrderEvent("SS"), OrderEvent::SS);
    EXPECT_EQ(parseOrderEvent("SR"), OrderEvent::SR);
    EXPECT_EQ(parseOrderEvent("SC"), OrderEvent::SC);
    EXPECT_EQ(parseOrderEvent("sc"), OrderEvent::Unknown);
    EXPECT_EQ(parseOrderEvent(""), OrderEvent::Unknown);
    EXPECT_EQ(parseOrderStatus("A"), OrderStatus::A);
    EXPECT_EQ(parseOrderStatus(""), OrderStatus::None);
    EXPECT_EQ(parseOrderStatus("XX"), OrderStatus::None);
    EXPECT_EQ(parseOrderResponseFlag(""), OrderResponseFlag::None);
    EXPECT_EQ(parseOrderResponseFlag("F"), OrderResponseFlag::F);
    // An unlisted response flag is rejected by a std::logic_error whose message text must match
    // byte for byte, while an empty flag quietly gives None.
    try {
        parseOrderResponseFlag("X");
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Response flag is unsupoorted");
    }
    EXPECT_EQ(parseAckType(""), AckType::None);
    EXPECT_EQ(parseAckType("SU"), AckType::SU);
    // For ack types a lower-case code is rejected with a thrown int, not by mapping to None.
    EXPECT_THROW(parseAckType("al"), int);
}

// A default record already carries severity E, yet its code says the message was accepted, so a
// caller must set both before reporting a real error.
TEST(Vocabulary, ErrorRecordStartsAsAcceptedError)
{
    const ErrorInfo record;
    EXPECT_EQ(record.severity, ErrorLevel::E);
    EXPECT_EQ(record.errorCode, ErrorCode::MessageAccepted);
    EXPECT_EQ(record.fieldPosition, 0);
    EXPECT_TRUE(record.segmentId.isEmpty());
}

TEST(Vocabulary, CharacterSetNamesMapToCodecs)
{
    // The host's own charset is the answer for an empty name, as the first case shows.
    Hl7Host host = testHost("2.5.1", QStringLiteral("ISO-8859-1"));
    const std::pair<const char*, const char*> cases[] = {
        {"", "ISO-8859-1"},          {"UNICODE", "UTF-8"},         {"Unicode", "UTF-8"},
        {"UNICODE UTF-8", "UTF-8"},  {"8859/1", "ISO-8859-1"},     {"8859/5", "ISO-8859-5"},
        {"8859/9", "ISO-8859-9"},    {"ASCII", "US-ASCII"},        {"ISO IR87", "ISO-2022-JP"},
        {"utf-8", "UTF-8"},          {"windows-1251", "windows-1251"},
    };
    for (const auto& [name, codec] : cases) {
        QTextCodec* found = charsetToCodec(name, host);
        ASSERT_NE(found, nullptr) << name;
        // Comparing pointers works because Qt hands out one shared codec object per name.
        EXPECT_EQ(found, QTextCodec::codecForName(codec)) << name;
    }
    // An unmapped name gives null rather than the host's default.
    EXPECT_EQ(charsetToCodec("NO SUCH SET", host), nullptr);
}

TEST(Vocabulary, DiagnosticSectionsToModalities)
{
    // Local section codes are translated: OBUS and VUS both become US, ENG becomes EMG.
    EXPECT_EQ(toDicomModality("OBUS"), "US");
    EXPECT_EQ(toDicomModality("VUS"), "US");
    EXPECT_EQ(toDicomModality("ENG"), "EMG");
    EXPECT_EQ(toDicomModality("NMR"), "MR");
    EXPECT_EQ(toDicomModality("PF"), "RESP");
    // HL7 Table 0074 and DICOM's own codes beside ours.
    const std::pair<const char*, const char*> standard[] = {
        {"OUS", "US"}, {"NMS", "NM"}, {"XRC", "XA"}, {"EC", "ECG"}, {"EN", "EMG"}, {"MR", "MR"},
        {"US", "US"},  {"MG", "MG"},  {"DX", "DX"},  {"PT", "PT"},  {"XA", "XA"},
    };
    for (const auto& [code, modality] : standard)
        EXPECT_EQ(toDicomModality(code), modality) << code;
    // Unknown, lower-case and empty codes all throw ConvertToDicomError instead of passing through
    // unchanged.
    EXPECT_THROW(toDicomModality("XYZ"), ConvertToDicomError);
    EXPECT_THROW(toDicomModality("ct"), ConvertToDicomError);
    EXPECT_THROW(toDicomModality(""), ConvertToDicomError);
}

// Eight, six and four digits are accepted; missing month and day default to 1, so 202405 is 1 May
// 2024.
TEST(DateTexts, ReadsDatesOfEachLength)
{
    EXPECT_EQ(parseDate("20240517"), QDate(2024, 5, 17));
    EXPECT_EQ(parseDate("202405"), QDate(2024, 5, 1));
    EXPECT_EQ(parseDate("2024"), QDate(2024, 1, 1));
    // Seven digits, separators and month 13 all yield an invalid date.
    EXPECT_FALSE(parseDate("2024051").isValid());
    EXPECT_FALSE(parseDate("2024-05-17").isValid());
    EXPECT_FALSE(parseDate("20241317").isValid());
}

TEST(DateTexts, ReadsTimeStamps)
{
    EXPECT_EQ(parseDateTime("20240517083015"), QDateTime(QDate(2024, 5, 17), QTime(8, 30, 15)));
    // Without an offset the stamp is read as local time.
    EXPECT_EQ(parseDateTime("20240517083015").timeSpec(), Qt::LocalTime);
    EXPECT_EQ(parseDateTime("202405170830"), QDateTime(QDate(2024, 5, 17), QTime(8, 30)));
    // The fraction .1234 s is kept to millisecond precision, giving 123 ms.
    EXPECT_EQ(parseDateTime("20240517083015.1234").time(), QTime(8, 30, 15, 123));
    // An offset of -0130 is -(1*3600 + 30*60) = -5400 seconds, and the clock time stays as
    // written.
    const QDateTime behind = parseDateTime("20240517083015-0130");
    EXPECT_EQ(behind.offsetFromUtc(), -5400);
    EXPECT_EQ(behind.time(), QTime(8, 30, 15));
    // Senders give MSH-7 to the hour.
    EXPECT_EQ(parseDateTime("2024051708"), QDateTime(QDate(2024, 5, 17), QTime(8, 0)));
    // A T separator, a fraction after minutes and an empty text all fail.
    EXPECT_FALSE(parseDateTime("20240517T083015").isValid());
    EXPECT_FALSE(parseDateTime("202405170830.1").isValid());
    EXPECT_FALSE(parseDateTime("").isValid());
}

TEST(DateTexts, ReadsTimes)
{
    // +0100 gives an offset of 3600 seconds.
    const QDateTime ahead = parseTime("0830+0100");
    EXPECT_EQ(ahead.time(), QTime(8, 30));
    EXPECT_EQ(ahead.offsetFromUtc(), 3600);
    // Reading stops at the colon, so only the hour 12 is taken.
    EXPECT_EQ(parseTime("12:30").time(), QTime(12, 0));
    EXPECT_EQ(parseTime("083015.5").time(), QTime(8, 30, 15, 500));
}

TEST(DateTexts, WritesTimeStamps)
{
    // Local midnight is written as the date alone, but one second later all six time fields
    // appear.
    EXPECT_EQ(encodeTS(QDateTime(QDate(2024, 5, 17), QTime(0, 0))), "20240517");
    EXPECT_EQ(encodeTS(QDateTime(QDate(2024, 5, 17), QTime(0, 0, 1))), "20240517000001");
    // A UTC value gets an explicit +0000 and, when non-zero, three millisecond digits.
    EXPECT_EQ(encodeTS(QDateTime(QDate(2024, 5, 17), QTime(8, 30, 15, 250), Qt::UTC)), "20240517083015.250+0000");
    EXPECT_EQ(encodeTS(QDateTime(QDate(2024, 5, 17), QTime(0, 0), Qt::UTC)), "20240517000000+0000");
    EXPECT_EQ(encodeTS(QDateTime(QDate(2024, 5, 17), QTime(8, 30), QTimeZone(3 * 3600))), "20240517083000+0300");
    // Invalid values are written as empty text.
    EXPECT_EQ(encodeTS(QDateTime()), "");
    EXPECT_EQ(encodeDate(QDate(2024, 5, 17)), "20240517");
    EXPECT_EQ(encodeDate(QDate()), "");
    // 7 ms is padded to .007.
    EXPECT_EQ(encodeTime(QDateTime(QDate(2024, 5, 17), QTime(8, 30, 15, 7))), "083015.007");
}

TEST(DateTexts, WrittenStampsReadBackToTheSameInstant)
{
    const QDateTime values[] = {
        QDateTime(QDate(2024, 5, 17), QTime(8, 30, 15, 250), Qt::UTC),
        QDateTime(QDate(2024, 5, 17), QTime(23, 59, 59), QTimeZone(-5 * 3600)),
        QDateTime(QDate(1999, 12, 31), QTime(12, 0, 1)),
    };
    for (const QDateTime& value : values) {
        // The instant is compared as milliseconds since the epoch, so a UTC value, a fixed -5 h
        // offset and a local time must all survive write-then-read.
        const QDateTime back = parseDateTime(encodeTS(value));
        EXPECT_EQ(back.toMSecsSinceEpoch(), value.toMSecsSinceEpoch()) << encodeTS(value).toStdString();
    }
}
