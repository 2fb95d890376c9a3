#include "dicom/dataset/PersonNameXml.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The groups of each person name in the Native DICOM Model, in one line:
// "Alphabetic:FamilyName=Wang,GivenName=XiaoDong;Ideographic:...|" per name.
std::string groupsOf(const std::string& xml)
{
    std::string out, group;
    std::istringstream lines(xml);
    for (std::string line; std::getline(lines, line);) {
        if (line == "</PersonName>") {
            out += "|";
        } else if (line == "<Alphabetic>" || line == "<Ideographic>" || line == "<Phonetic>") {
            group = line.substr(1, line.size() - 2);
            out += group + ":";
        } else if (!group.empty() && line == "</" + group + ">") {
            out += ";";
            group.clear();
        } else if (!group.empty() && line.rfind('<', 0) == 0 && line.find("</") != std::string::npos) {
            const size_t close = line.find('>');
            out += line.substr(1, close - 1) + "=" + line.substr(close + 1, line.find("</") - close - 1) + ",";
        }
    }
    return out;
}

std::string nativeXml(DcmDataset& dataset)
{
    EXPECT_TRUE(PersonNameXml::prepare(dataset).good());
    std::ostringstream stream;
    dataset.writeXML(stream, DCMTypes::XF_useNativeModel);
    return stream.str();
}

} // namespace

// Each group comes out as stored: an empty ideographic or phonetic group is
// left out, never filled with the group before it as the toolkit's writer
// does; components are escaped for XML.
TEST(PersonNameXml, WritesEachGroupAsStored)
{
    struct Case
    {
        const char* value;
        const char* groups;
    };
    const Case cases[] = {
        {"Wang^XiaoDong=王^小東=", "Alphabetic:FamilyName=Wang,GivenName=XiaoDong,;Ideographic:FamilyName=王,GivenName=小東,;|"},
        {"Wang^XiaoDong==ワン^シャオドン",
         "Alphabetic:FamilyName=Wang,GivenName=XiaoDong,;Phonetic:FamilyName=ワン,GivenName=シャオドン,;|"},
        {"=山田^太郎=やまだ^たろう",
         "Ideographic:FamilyName=山田,GivenName=太郎,;Phonetic:FamilyName=やまだ,GivenName=たろう,;|"},
        {"Doe^John^M^Dr^Jr", "Alphabetic:FamilyName=Doe,GivenName=John,MiddleName=M,NamePrefix=Dr,NameSuffix=Jr,;|"},
        {"O<Brien&Co^Ann", "Alphabetic:FamilyName=O&lt;Brien&amp;Co,GivenName=Ann,;|"},
        {"A\\=B", "Alphabetic:FamilyName=A,;|Ideographic:FamilyName=B,;|"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        dataset.putAndInsertString(DCM_PatientName, c.value);
        EXPECT_EQ(groupsOf(nativeXml(dataset)), c.groups);
    }
}

// Names inside sequence items are written the same way, and a second
// preparation changes nothing.
TEST(PersonNameXml, ReachesNamesInItemsAndPreparesOnce)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    DcmItem* item = nullptr;
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2).good());
    item->putAndInsertString(DCM_ScheduledPerformingPhysicianName, "Lee^Ann=李^安=");
    EXPECT_TRUE(PersonNameXml::prepare(dataset).good());
    EXPECT_EQ(groupsOf(nativeXml(dataset)), "Alphabetic:FamilyName=Lee,GivenName=Ann,;Ideographic:FamilyName=李,GivenName=安,;|");
    OFString kept;
    ASSERT_TRUE(dataset.findAndGetOFString(DCM_ScheduledPerformingPhysicianName, kept, 0, OFTrue).good());
    EXPECT_EQ(kept, "Lee^Ann=李^安=");
}
