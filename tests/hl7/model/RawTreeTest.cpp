/*
 * Tests the raw segment tree: wire text is parsed into fields, repetitions, components and
 * subcomponents, with escape sequences decoded on the way in and re-applied on the way out. The
 * expected trees use the notation of the fixture helper `picture`. Fields are joined by " | " and
 * repetitions by "~", components sit in square brackets and subcomponents in braces. Other checks
 * cover unclosed escapes, a round trip of all 256 byte values, non-default encoding characters,
 * and the database form that nests each node between STX and ETX bytes.
 */
#include "Hl7ModelFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <stdexcept>

using namespace hl7;

namespace {

// Parses the text that follows a segment ID and its first field separator, using the default
// encoding characters.
SegmentRaw read(const QByteArray& data)
{
    SegmentRaw raw;
    raw.parseFromData(data, Separators());
    return raw;
}

// One wire string and the tree `picture` is expected to draw for it.
struct TreeCase
{
    const char* wire;
    const char* tree;
};

} // namespace

TEST(RawTree, ReadsFieldsRepetitionsComponentsAndEscapes)
{
    // A trailing empty field ("a|") or repetition ("a~") is dropped, but a trailing empty
    // component ("a^") is kept. \X hex escapes are decoded, while the lowercase "\x41\" stays
    // literal text. A field of two double quotes is kept as text, not treated as a null.
    const TreeCase cases[] = {
        {"a", R"("a")"},
        {"a|", R"("a")"},
        {"a||b", R"("a" | "" | "b")"},
        {"", R"("")"},
        {"a~b", R"("a"~"b")"},
        {"a~", R"("a")"},
        {"a~~b", R"("a"~""~"b")"},
        {"a^", R"(["a",""])"},
        {"^", R"(["",""])"},
        {"a&b", R"([{"a","b"}="a"])"},
        {"x^a&b", R"(["x",{"a","b"}])"},
        {"a&", R"([{"a",""}="a"])"},
        {R"(a\S\b)", R"("a^b")"},
        {R"(a\S\b^c)", R"(["a^b","c"])"},
        {R"(a\T\b&c)", R"([{"a&b","c"}="a&b"])"},
        {R"(\E\X41\E\)", R"("\X41\")"},
        {R"(\X41\)", R"("A")"},
        {R"(\X0D0A\)", R"("<0D><0A>")"},
        {R"(\x41\)", R"("\x41\")"},
        // Highlighting is display formatting, not part of the value.
        {R"(\H\bold\N\)", R"("bold")"},
        {R"(a\\b)", R"("a\\b")"},
        {R"(line\.br\two)", R"("line<0A>two")"},
        {R"(a\F\b\R\c)", R"("a|b~c")"},
        {R"(P1^^^HOSP&1.2.3&ISO~P2)", R"(["P1","","",{"HOSP","1.2.3","ISO"}]~"P2")"},
        {R"(""|x)", R"("""" | "x")"},
    };
    for (const TreeCase& c : cases)
        EXPECT_EQ(picture(read(c.wire)), c.tree) << "wire text: " << c.wire;
}

// Each case ends inside an open escape at a different level (field, component, subcomponent), and
// each must throw with exactly this message.
TEST(RawTree, DataEndingInsideAnEscapeSequenceThrows)
{
    for (const char* wire : {R"(abc\X41)", R"(a^b\)", R"(a&b\T)"}) {
        try {
            read(wire);
            ADD_FAILURE() << "no exception for " << wire;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Escape sequence is not closed") << wire;
        }
    }
}

TEST(RawTree, EscapesSeparatorsAndEveryControlByteOnOutput)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"a|b", R"(a\F\b)"},
        {"a^b", R"(a\S\b)"},
        {"&", R"(\T\)"},
        {"~", R"(\R\)"},
        {"\\", R"(\E\)"},
        {"\r", R"(\X0D\)"},
        {"\n", R"(\.br\)"},
        {"\x1c", R"(\X1C\)"},
        {"\x0b", R"(\X0B\)"},
        {"\x7f", R"(\X7F\)"},
        {QByteArray("a\0b", 3), R"(a\X00\b)"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const auto& [value, wire] : cases)
        EXPECT_EQ(Field(value).encode(Separators()), wire) << quoted(value);
}

// Bytes 0 to 255 in order, so every control byte and every separator appears in the value.
TEST(RawTree, EveryByteValueSurvivesWriteAndRead)
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(static_cast<char>(byte));
    SegmentRaw raw;
    // One field with two repetitions: a plain value, then two components.
    raw.fields.push_back({Field(all), Field(std::vector<Component>{Component(all), Component("x")})});
    const QByteArray wire = raw.encode(Separators());
    for (char byte : wire)
        EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) << "control byte on the wire";
    // Each field is written with its separator in front, so the single field gives one '|'. The
    // two repetitions give one '~' and the two components give one '^'; separators inside the
    // value must all have been escaped.
    EXPECT_EQ(wire.count('|'), 1);
    EXPECT_EQ(wire.count('~'), 1);
    EXPECT_EQ(wire.count('^'), 1);
    // `mid(1)` drops the leading field separator, because parseFromData takes the text after it.
    EXPECT_EQ(picture(read(wire.mid(1))), picture(raw));
}

TEST(RawTree, WritesEveryPositionWithItsRepetitions)
{
    SegmentRaw raw;
    raw.fields.resize(3);
    // Three empty fields are written as three separators, one in front of each.
    EXPECT_EQ(raw.encode(Separators()), "|||");
    raw.fields[1].emplace_back("a");
    raw.fields[1].emplace_back(std::vector<Component>{Component("b"), Component(std::vector<Subcomponent>{
                                                                         Subcomponent("c"), Subcomponent("d")})});
    EXPECT_EQ(raw.encode(Separators()), "||a~b^c&d|");
}

TEST(RawTree, OtherEncodingCharactersAreHonouredBothWays)
{
    Separators separators;
    separators.field = '#';
    separators.component = '$';
    separators.repetition = '*';
    separators.escape = '!';
    separators.subcomponent = '%';
    SegmentRaw raw;
    // Under these characters '|' and '^' are ordinary text, and "!F!" decodes to the field
    // separator '#'.
    raw.parseFromData("a$b%c*d#e!F!f|g^h", separators);
    EXPECT_EQ(picture(raw), R"(["a",{"b","c"}]~"d" | "e#f|g^h")");
    // On output '#' is escaped again as "!F!", while '|' and '^' are written unescaped.
    EXPECT_EQ(raw.encode(separators), "#a$b%c*d#e!F!f|g^h");
}

TEST(DatabaseForm, NestsEveryNodeAndReadsItBack)
{
    const QChar stx(2), etx(3);
    // Lets the cases be written with '<' for STX and '>' for ETX. For example, "abc^" becomes
    // field<repetition<component<abc> component<>>>.
    auto db = [&](QString text) { return text.replace('<', stx).replace('>', etx); };
    const std::pair<const char*, QString> cases[] = {
        {"abc", db("<<abc>>")},
        {"abc^", db("<<<abc><>>>")},
        {"a&b", db("<<<<a><b>>>>")},
        {"a~b||", db("<<a><b>><<>>")},
        {"x^y&z~\xc3\xa9", db("<<<x><<y><z>>><\xc3\xa9>>")},
    };
    for (const auto& [wire, stored] : cases) {
        const SegmentRaw raw = read(wire);
        // The stored form is compared first; reading it back is then compared through the wire
        // encoding rather than `picture`.
        EXPECT_EQ(raw.encodeDB(), stored) << wire;
        SegmentRaw back;
        back.parseDB(stored.toUtf8());
        // The first component's copy of its first subcomponent is not kept:
        // writers never use it.
        EXPECT_EQ(back.encode(Separators()), raw.encode(Separators())) << wire;
    }
    SegmentRaw empty;
    empty.fields.resize(2);
    // A field with no repetitions is written as an empty pair, without any inner node.
    EXPECT_EQ(empty.encodeDB(), db("<><>"));
}

TEST(DatabaseForm, NamesTheFirstFieldItCannotHold)
{
    const std::pair<const char*, int> cases[] = {
        {"plain|text^with&all~kinds", 0},
        {R"(a|b\X02\c)", 2},
        {R"(a|b|c^\X03\)", 3},
        {R"(a&\X04\)", 1},
        {R"(a|x\X00\)", 2},
        {R"(a|\X01\\X1F\)", 0},
    };
    for (const auto& [wire, field] : cases)
        EXPECT_EQ(read(wire).firstFieldUnfitForDB(), field) << wire;
}
