/*
 * Drives SettingsParser over INI text held in memory. loadSettingsMapFromMemory turns the text
 * into a flat map whose keys are "section/key", and loadFromMemory fills a ServerConfig record
 * from such keys, falling back to the record's defaults. Parameterised cases pair one input text
 * with its expected map, or with a predicate on the record, and print the case description when it
 * fails. The cases pin the parser's exact rules for sections, trimming, quotes, remarks and line
 * ends, including results that keep text a reader might expect to be stripped.
 */
#include "settings/SettingsParser.h"

#include <gtest/gtest.h>

namespace {

using KeyMap = QMap<QString, QVariant>;

// One input text and the whole map it must produce.
struct MapCase
{
    const char* description;
    QByteArray text;
    KeyMap expected;
};

class IniKeyMap : public ::testing::TestWithParam<MapCase>
{
};

// The complete map is compared, so a key produced by a line that should have been dropped also
// fails the case.
TEST_P(IniKeyMap, ParsesTheWholeTextIntoFullKeys)
{
    const MapCase& c = GetParam();
    EXPECT_EQ(SettingsParser::loadSettingsMapFromMemory(c.text), c.expected) << c.description;
}

// Worked examples: "[ HTTP_SERVER ]" keeps its blanks and case, giving the key " HTTP_SERVER
// /port"; a value made of one double quote stays as it is because the same character cannot be
// taken from both ends, while two quotes become empty; single quotes are kept; "k=a=b" splits at
// the first "=" into the value "a=b"; "[b] ; remark" does not end with "]" and is dropped, so the
// next key stays under "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniKeyMap,
    ::testing::Values(
        MapCase{"empty text", "", {}},
        MapCase{"comments and blank lines only", "; a\n# b\n\n   \n;x=y\n", {}},
        MapCase{"key before any section", "master_cookie = abc\n", {{"master_cookie", "abc"}}},
        MapCase{"section and trimming", "[http_server]\n  port =  8001  \n", {{"http_server/port", "8001"}}},
        MapCase{"section name kept unchanged, case and blanks",
                "[ HTTP_SERVER ]\nport=1\n[HTTP_SERVER]\nport=2\n",
                {{" HTTP_SERVER /port", "1"}, {"HTTP_SERVER/port", "2"}}},
        MapCase{"empty brackets end the section", "[a]\nx=1\n[]\ny=2\n", {{"a/x", "1"}, {"y", "2"}}},
        MapCase{"double quotes removed once at each end",
                "a=\"8001\"\nb=\"\nc=\"\"\nd=\"x\"y\"\ne='q'\n",
                {{"a", "8001"}, {"b", "\""}, {"c", ""}, {"d", "x\"y"}, {"e", "'q'"}}},
        MapCase{"split at the first equals sign", "k=a=b\n", {{"k", "a=b"}}},
        MapCase{"line without equals is dropped", "[s]\njunk\nk=v\n", {{"s/k", "v"}}},
        MapCase{"later line wins", "[s]\nk=1\nk=2\n", {{"s/k", "2"}}},
        MapCase{"section line with a remark is dropped and the old section stays",
                "[a]\n[b] ; remark\nk=v\n", {{"a/k", "v"}}},
        MapCase{"bracketed line with equals is a section", "[a=b]\nk=v\n", {{"a=b/k", "v"}}},
        MapCase{"empty key name inside a section", "[s]\n=v\n", {{"s/", "v"}}},
        MapCase{"CRLF line ends", "[s]\r\nk=v\r\nj=w\r\n", {{"s/k", "v"}, {"s/j", "w"}}},
        MapCase{"remark after a value stays in the value", "[s]\nport=8001 ; remark\n", {{"s/port", "8001 ; remark"}}},
        MapCase{"UTF-8 values", "[s]\nname=Müller\n", {{"s/name", QString::fromUtf8("Müller")}}}));

TEST(IniKeyMapTest, CarriageReturnOnlyLineEndsAreOneLine)
{
    const KeyMap map = SettingsParser::loadSettingsMapFromMemory("[s]\rk=v\rj=w\r");
    // One line: it starts with "[" but does not end with "]", so it is split
    // at its first "=" into a key made of the rest of the text.
    ASSERT_EQ(map.size(), 1);
    // No section was ever opened, so the key has no prefix and begins with the literal bracket
    // text.
    EXPECT_TRUE(map.firstKey().startsWith(QLatin1String("[s]")));
}

// The text holds only a remark, so every member keeps the value the record starts with.
TEST(ServerConfigTest, EmptyTextGivesTheRecordDefaults)
{
    const ServerConfig config = SettingsParser::loadFromMemory(QByteArray("; nothing\n"));
    EXPECT_FALSE(config.wadoEnabled);
    EXPECT_EQ(config.wadoPort, 8080);
    EXPECT_EQ(config.httpPort, 8000);
    EXPECT_EQ(config.aeTitle, "IMPORTED_AE_TITLE");
    EXPECT_TRUE(config.storeUnsecureEnabled);
    EXPECT_TRUE(config.mwlUnsecureEnabled);
    EXPECT_TRUE(config.upsUnsecureEnabled);
    EXPECT_EQ(config.upsSecurePort, 3102);
    EXPECT_EQ(config.freeDiskSpaceLimit, 512);
    EXPECT_EQ(config.garbageCollectorStartFrequency, 1440);
    EXPECT_EQ(config.workerDelay, 5000);
    EXPECT_EQ(config.compressionLevel, -1);
    EXPECT_EQ(config.autoremoveThreshold, -1);
    EXPECT_EQ(config.loggerMaxFileSize, 10485760);
    EXPECT_EQ(config.loggerFilesPath, "../logs");
    EXPECT_EQ(config.tlsCertsPath, "../certs");
    EXPECT_EQ(config.smtpPort, 110);
    EXPECT_EQ(config.exchangeName, "Quarvine");
    // Both of these defaults come from the parser's own placeholder word, not from a literal.
    EXPECT_EQ(config.exchangeUser, SettingsParser::placeholderWord());
    EXPECT_EQ(config.smtpPassword, SettingsParser::placeholderWord());
    EXPECT_EQ(config.risPort, 5700);
    EXPECT_TRUE(config.regionalAeTitle.isEmpty());
    EXPECT_EQ(config.regionalPort, 0);
}

// One input text and a predicate that checks only the members the case is about.
struct ConfigCase
{
    const char* description;
    QByteArray text;
    // A function object lets each case test different members of the record.
    std::function<bool(const ServerConfig&)> check;
};

class IniServerConfig : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(IniServerConfig, FillsMembersFromTheirKeys)
{
    const ConfigCase& c = GetParam();
    EXPECT_TRUE(c.check(SettingsParser::loadFromMemory(c.text))) << c.description;
}

// Conversions pinned here: "9000 ; remark" keeps its remark, is not a number and becomes 0; text
// to bool treats "FALSE" as false but "no" as true; an empty value overrides the default with
// false or 0; "0x10" and "1.5" are not decimal integers and give 0, while "+7" and "-3" convert.
// Where a member has several keys the order is fixed per member: http_server/port beats http/port,
// the sectioned master_cookie beats the bare one, but the bare overwrite_image beats the one in
// [storage].
INSTANTIATE_TEST_SUITE_P(
    Cases, IniServerConfig,
    ::testing::Values(
        ConfigCase{"capital section is another key", "[HTTP_SERVER]\nport=9000\n",
                   [](const ServerConfig& c) { return c.httpPort == 8000; }},
        ConfigCase{"trailing remark makes the port 0", "[http_server]\nport=9000 ; remark\n",
                   [](const ServerConfig& c) { return c.httpPort == 0; }},
        ConfigCase{"quoted port", "[http_server]\nport=\"9000\"\n",
                   [](const ServerConfig& c) { return c.httpPort == 9000; }},
        ConfigCase{"first key of the list wins whatever the order", "[http]\nport=1\n[http_server]\nport=2\n",
                   [](const ServerConfig& c) { return c.httpPort == 2; }},
        ConfigCase{"second key used when the first is absent", "[http]\nport=7000\n",
                   [](const ServerConfig& c) { return c.httpPort == 7000; }},
        ConfigCase{"key before any section", "master_cookie=abc\n",
                   [](const ServerConfig& c) { return c.masterCookie == "abc"; }},
        ConfigCase{"section key preferred over bare key", "master_cookie=abc\n[http_server]\nmaster_cookie=def\n",
                   [](const ServerConfig& c) { return c.masterCookie == "def"; }},
        ConfigCase{"'no' is true, 'FALSE' is false", "[exchange]\nenabled=no\n[dicom]\naccept_unknown=FALSE\n",
                   [](const ServerConfig& c) { return c.exchangeEnabled && !c.acceptUnknown; }},
        ConfigCase{"empty values override defaults", "[dicom/store_service/unsecure]\nenabled=\nport=\n",
                   [](const ServerConfig& c) { return !c.storeUnsecureEnabled && c.storeUnsecurePort == 0; }},
        ConfigCase{"same setting written through different sections", "[dicom]\nstore_service/unsecure/port=3333\n",
                   [](const ServerConfig& c) { return c.storeUnsecurePort == 3333; }},
        ConfigCase{"hexadecimal and fraction give 0", "[workers]\nthread_count=0x10\ndelay=1.5\n",
                   [](const ServerConfig& c) { return c.workerThreadCount == 0 && c.workerDelay == 0; }},
        ConfigCase{"signed numbers", "[compression]\nlevel=-3\ncompress_after=+7\n",
                   [](const ServerConfig& c) { return c.compressionLevel == -3 && c.compressAfter == 7; }},
        ConfigCase{"overwrite image by its misspelt key", "[storage]\novewrite-image=1\n",
                   [](const ServerConfig& c) { return c.overwriteImage; }},
        ConfigCase{"bare overwrite_image comes first", "overwrite_image=0\n[storage]\noverwrite_image=1\n",
                   [](const ServerConfig& c) { return !c.overwriteImage; }},
        ConfigCase{"temporary folder from its first key",
                   "[dicom]\ntemporary_folder=/b\n[storage]\ndcm_temporary_folder=/a\n",
                   [](const ServerConfig& c) { return c.temporaryFolder == "/a"; }},
        ConfigCase{"unknown keys and sections ignored", "[nothing]\nx=1\n[http_server]\nunknown=2\n",
                   [](const ServerConfig& c) { return c.httpPort == 8000 && c.masterCookie.isEmpty(); }},
        ConfigCase{"regional connection timeout uses its INI name",
                   "[regional_pacs]\nconnection_timeout=1234\ndcm_connection_timeout=99\n",
                   [](const ServerConfig& c) { return c.regionalConnectionTimeout == 1234; }},
        ConfigCase{"CRLF text", "[smtp]\r\nhost=mail\r\nport=25\r\n",
                   [](const ServerConfig& c) { return c.smtpHost == "mail" && c.smtpPort == 25; }}));

} // namespace
