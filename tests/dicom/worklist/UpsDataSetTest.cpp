// Reading unified procedure step requests: the start DateTime split into the
// stored date and time, and coded entries read from code sequences.
#include "dicom/worklist/CodeSequence.h"
#include "dicom/worklist/UpsDataSet.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

// The table as it reads: a DateTime keeps its eight-digit date and its time to seconds. Missing
// minutes or seconds are padded with zeros (2026030110 gives 100000), and any fraction and offset
// are dropped. An invalid month or hour, or a partial field such as 9 or 16 digits, leaves both
// outputs empty.
TEST(UpsDataSet, StartDateTimeSplitsIntoDateAndTimeOrNothing)
{
    const struct
    {
        const char* value;
        const char* date;
        const char* time;
    } cases[] = {
        {"20260301101500", "20260301", "101500"},
        {"20260301101500.123456+0100", "20260301", "101500"},
        {"20260301-0500", "20260301", "000000"},
        {"202603011015", "20260301", "101500"},
        {"2026030110", "20260301", "100000"},
        {"20260301", "20260301", "000000"},
        {"", "", ""},
        {"2026", "", ""},
        {"20261301101500", "", ""},
        {"20260301256000", "", ""},
        {"202603011", "", ""},
        {"2026030110150012", "", ""},
        {"not a date", "", ""},
    };
    for (const auto& c : cases) {
        // Preset to a non-empty value, so each rejected case proves the outputs are cleared and
        // not just left alone.
        QString date = QStringLiteral("stale");
        QString time = QStringLiteral("stale");
        UpsDataSet::splitDateTime(QString::fromLatin1(c.value), date, time);
        EXPECT_EQ(date, QString::fromLatin1(c.date)) << c.value;
        EXPECT_EQ(time, QString::fromLatin1(c.time)) << c.value;
    }
}

namespace {

void addCode(DcmDataset& dataSet, const char* value, const char* designator, const char* version, const char* meaning)
{
    DcmItem* item = nullptr;
    // An item number of -2 makes the toolkit append a new item on every call, so two calls build a
    // two-item sequence.
    ASSERT_TRUE(dataSet.findOrCreateSequenceItem(DCM_ScheduledWorkitemCodeSequence, item, -2).good());
    // A null argument leaves that attribute out, which is how the partial item below is built.
    if (value)
        item->putAndInsertString(DCM_CodeValue, value);
    if (designator)
        item->putAndInsertString(DCM_CodingSchemeDesignator, designator);
    if (version)
        item->putAndInsertString(DCM_CodingSchemeVersion, version);
    if (meaning)
        item->putAndInsertString(DCM_CodeMeaning, meaning);
}

} // namespace

// An absent sequence gives empty values and a count of 0. With two items the second wins.
// valueCount counts the attributes present: 4 for a full item and 3 when the version is missing.
TEST(UpsDataSet, CodeSequenceTakesTheLastItemAndCountsItsAttributes)
{
    DcmDataset absent;
    const CodeSequence none = parseCodeSequence(absent, DCM_ScheduledWorkitemCodeSequence);
    EXPECT_TRUE(none.codeValue.isEmpty());
    EXPECT_EQ(none.valueCount, 0);

    DcmDataset complete;
    addCode(complete, "W1", "99QV", "1", "First");
    addCode(complete, "W2", "DCM", "2", "Second");
    const CodeSequence last = parseCodeSequence(complete, DCM_ScheduledWorkitemCodeSequence);
    EXPECT_EQ(last.codeValue, "W2");
    EXPECT_EQ(last.codingSchemeDesignator, "DCM");
    EXPECT_EQ(last.codingSchemeVersion, "2");
    EXPECT_EQ(last.codeMeaning, "Second");
    EXPECT_EQ(last.valueCount, 4);

    DcmDataset partial;
    addCode(partial, "R1", "99QV", nullptr, "Left");
    const CodeSequence three = parseCodeSequence(partial, DCM_ScheduledWorkitemCodeSequence);
    EXPECT_EQ(three.valueCount, 3);
    EXPECT_TRUE(three.codingSchemeVersion.isEmpty());

    DcmDataset utf8;
    // ISO_IR 192 declares UTF-8, so the code meaning must be decoded with that character set to
    // match.
    utf8.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    addCode(utf8, "W3", "99QV", "1", "Röntgen");
    EXPECT_EQ(parseCodeSequence(utf8, DCM_ScheduledWorkitemCodeSequence).codeMeaning, QStringLiteral("Röntgen"));
}
