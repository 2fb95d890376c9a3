#include "dicom/dataset/DicomTextCodec.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <gtest/gtest.h>

namespace {

struct DecodeCase
{
    const char* name;
    const char* characterSet;
    const char* bytes;
    const char* delimiters;
    const char* expectedUtf8;
};

// Byte strings as modalities send them (most from the examples of DICOM
// PS3.5 annexes H to K) and the text they must read as.
const DecodeCase kDecodeCases[] = {
    {"noCharacterSetAscii", "", "Smith^John", "=^", "Smith^John"},
    {"noCharacterSetUtf8Bytes", "", "M\xc3\xbcller", "", "Müller"},
    // Without a character set, bytes that are no valid UTF-8 are Latin-1:
    // nothing may be stored as U+FFFD.
    {"noCharacterSetLatin1Bytes", "", "M\xfcller^Hans", "=^", "Müller^Hans"},
    {"noCharacterSetTruncatedUtf8", "", "Ren\xc3", "", "RenÃ"},
    {"noCharacterSetOverlongUtf8", "", "a\xc0\xaf" "b", "", "aÀ¯b"},
    {"unknownCharacterSetLatin1Bytes", "NO SUCH SET", "Gr\xfc\xdf", "", "Grüß"},
    {"latin1", "ISO_IR 100", "Buc^J\xe9r\xf4me", "=^", "Buc^Jérôme"},
    {"latin2", "ISO_IR 101", "Dvo\xf8\xe1k^Anton\xedn", "=^", "Dvořák^Antonín"},
    {"cyrillic", "ISO_IR 144", "\xbb\xee\xda\x63\x65\xdc\xd1\x79\x70\xd3", "=^", "Люкceмбypг"},
    {"greek", "ISO_IR 126", "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2", "=^", "Διονυσιος"},
    {"arabic", "ISO_IR 127", "\xe2\xc8\xc7\xe6\xea^\xe4\xe6\xd2\xc7\xd1", "=^", "قباني^لنزار"},
    {"hebrew", "ISO_IR 138", "\xf9\xf8\xe5\xef^\xe3\xe1\xe5\xf8\xe4", "=^", "שרון^דבורה"},
    {"latin5", "ISO_IR 148", "\xc7\x61\xf0\x6c\x61\x72", "=^", "Çağlar"},
    {"thai", "ISO_IR 166", "\xb9\xd2\xc2", "", "นาย"},
    {"utf8", "ISO_IR 192", "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=", "=^",
     "Wang^XiaoDong=王^小東="},
    {"japaneseKanji", "\\ISO 2022 IR 87",
     "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B", "=^",
     "Yamada^Tarou=山田^太郎=やまだ^たろう"},
    {"japaneseKatakanaAndKanji", "ISO 2022 IR 13\\ISO 2022 IR 87",
     "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J",
     "=^", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
    {"katakanaSingleByte", "ISO_IR 13", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3", "=^", "ﾔﾏﾀﾞ^ﾀﾛｳ"},
    {"gb18030", "GB18030", "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab=", "=^", "Wang^XiaoDong=王^小东="},
    {"gbk", "GBK", "\xcd\xf5^\xd0\xa1\xb6\xab", "=^", "王^小东"},
    {"chineseGb2312", "\\ISO 2022 IR 58", "Zhang^XiaoDong=\x1b$)A\xd5\xc5^\x1b$)A\xd0\xa1\xb6\xab=", "=^",
     "Zhang^XiaoDong=张^小东="},
    {"korean", "\\ISO 2022 IR 149",
     "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf", "=^",
     "Hong^Gildong=洪^吉洞=홍^길동"},
    {"latin1WithCodeExtensions", "ISO 2022 IR 100", "Gr\xfc\xdf Gott", "", "Grüß Gott"},
    // Inside a JIS X 0208 run the bytes of "=" and "^" belong to kanji
    // (殉 is 3D 5E, 五 is 38 5E); after ESC ( B they delimit again.
    {"japaneseDelimiterBytesInKanji", "\\ISO 2022 IR 87", "Jun^Go=\x1b$B=^\x1b(B^\x1b$B8^\x1b(B", "=^",
     "Jun^Go=殉^五"},
    {"japaneseSupplementaryKanji", "\\ISO 2022 IR 159", "\x1b$(D\x30\x21\x1b(B", "=^", "丂"},
    // The toolkit refuses the whole name (an invalid KS X 1001 pair): each
    // component is decoded on its own, delimiters copied unchanged, and
    // only the broken component is left undecoded, its bytes kept as
    // Latin-1 characters rather than replaced.
    {"koreanComponentFallback", "\\ISO 2022 IR 149", "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xff\xff", "=^",
     "Hong^Gildong=洪^\x1b$)C\xc3\xbf\xc3\xbf"},
    // An escape of no known set ends the cutting: the rest is one segment.
    {"unknownEscapeEndsCutting", "\\ISO 2022 IR 149", "A^B\x1b%GX^Y\xff", "=^", "A^B\x1b%GX^Y\xc3\xbf"},
};

class CharacterSets : public ::testing::TestWithParam<DecodeCase>
{
};

} // namespace

TEST_P(CharacterSets, DecodeToTheExpectedText)
{
    const DecodeCase& c = GetParam();
    EXPECT_EQ(DicomTextCodec::convertTagValueToUnicode(c.bytes, QString::fromLatin1(c.characterSet), c.delimiters),
              QString::fromUtf8(c.expectedUtf8));
}

INSTANTIATE_TEST_SUITE_P(Table, CharacterSets, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(DicomTextCodec, NullAndEmptyValues)
{
    EXPECT_TRUE(DicomTextCodec::convertTagValueToUnicode(nullptr, QString(), "").isNull());
    EXPECT_TRUE(DicomTextCodec::convertTagValueToUnicode(nullptr, "ISO_IR 100", "=^").isNull());
    EXPECT_EQ(DicomTextCodec::convertTagValueToUnicode("", "ISO_IR 100", ""), QString(""));
}

TEST(DicomTextCodec, EncodesIntoTheRequestedCharacterSet)
{
    struct Case
    {
        const char* text;
        const char* characterSet;
        QByteArray expected;
    };
    const Case cases[] = {
        {"Buc^Jérôme", "ISO_IR 100", QByteArray("Buc^J\xe9r\xf4me")},
        {"Dvořák", "ISO_IR 101", QByteArray("Dvo\xf8\xe1k")},
        {"王^小东", "GB18030", QByteArray("\xcd\xf5^\xd0\xa1\xb6\xab")},
        {"Wang^王", "ISO_IR 192", QByteArray("Wang^\xe7\x8e\x8b")},
        {"Müller", "", QByteArray("M\xc3\xbcller")},
        // A character set the toolkit does not know: Latin-1 bytes.
        {"Jérôme", "NO SUCH SET", QByteArray("J\xe9r\xf4me")},
        // A conversion that fails (no Cyrillic in Latin-1): the Latin-1 form
        // of the whole text, never a part of the converted bytes.
        {"Aб", "ISO_IR 100", QString::fromUtf8("Aб").toLatin1()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DicomTextCodec::makeTagValueFromUnicode(QString::fromUtf8(c.text), c.characterSet), c.expected)
            << c.text << " in " << c.characterSet;
}

TEST(DicomTextCodec, AnswerNamesTheCharacterSetItIsIn)
{
    struct Case
    {
        const char* name;
        const char* patientName;   // UTF-8, as answers are built
        const char* itemText;      // UTF-8, inside a sequence item
        const char* asked;
        const char* expectedSet;   // "" for no (0008,0005)
        QByteArray expectedName;
        QByteArray expectedItemText;
    };
    const Case cases[] = {
        {"ascii", "Doe^Jane", "Chest", "ISO_IR 100", "", "Doe^Jane", "Chest"},
        {"held by the asked set", "Buc^J\xc3\xa9r\xc3\xb4me", "R\xc3\xb6ntgen", "ISO_IR 100", "ISO_IR 100",
         "Buc^J\xe9r\xf4me", "R\xf6ntgen"},
        {"cyrillic asked", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "Chest", "ISO_IR 144", "ISO_IR 144",
         "\xb8\xd2\xd0\xdd", "Chest"},
        {"only the item cannot be held", "Buc^J\xc3\xa9r\xc3\xb4me", "\xc5\x81\xc3\xb3" "d\xc5\xba", "ISO_IR 100",
         "ISO_IR 192", "Buc^J\xc3\xa9r\xc3\xb4me", "\xc5\x81\xc3\xb3" "d\xc5\xba"},
        {"nothing asked", "Buc^J\xc3\xa9r\xc3\xb4me", "Chest", "", "ISO_IR 192", "Buc^J\xc3\xa9r\xc3\xb4me",
         "Chest"},
        {"utf-8 asked", "\xe7\x8e\x8b", "Chest", "ISO_IR 192", "ISO_IR 192", "\xe7\x8e\x8b", "Chest"},
        {"unknown set asked", "Buc^J\xc3\xa9r\xc3\xb4me", "Chest", "NO SUCH SET", "ISO_IR 192",
         "Buc^J\xc3\xa9r\xc3\xb4me", "Chest"},
        // Kanji switch in with ESC $ B and back to ASCII before each
        // delimiter and at the end of every value.
        {"japanese asked", "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e",
         "\xe8\x83\xb8\xe9\x83\xa8", "\\ISO 2022 IR 87", "\\ISO 2022 IR 87",
         "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "\x1b$B6;It\x1b(B"},
        {"japanese asked, a letter outside JIS X 0208", "Buc^J\xc3\xa9r\xc3\xb4me", "\xe8\x83\xb8\xe9\x83\xa8",
         "ISO 2022 IR 6\\ISO 2022 IR 87", "ISO_IR 192", "Buc^J\xc3\xa9r\xc3\xb4me", "\xe8\x83\xb8\xe9\x83\xa8"},
        // Half-width katakana over JIS X 0201 Romaji, kanji back to Romaji
        // with ESC ( J; Korean designated to G1 again in each component.
        {"katakana and kanji asked", "\xef\xbe\x94\xef\xbe\x8f\xef\xbe\x80\xef\xbe\x9e^\xef\xbe\x80\xef\xbe\x9b\xef\xbd\xb3=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", "\xe8\x83\xb8\xe9\x83\xa8",
         "ISO 2022 IR 13\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87",
         "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J",
         "\x1b$B6;It\x1b(J"},
        {"korean asked", "Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99", "\xed\x99\x8d \xea\xb8\xb8\xeb\x8f\x99", "\\ISO 2022 IR 149", "\\ISO 2022 IR 149",
         "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf",
         "\x1b$)C\xc8\xab \xb1\xe6\xb5\xbf"},
        {"korean asked, half-width kana it cannot hold", "Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99", "\xef\xbe\x94", "\\ISO 2022 IR 149", "ISO_IR 192",
         "Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99", "\xef\xbe\x94"},
        {"katakana asked, hangul it cannot hold", "\xef\xbe\x94\xef\xbe\x8f\xef\xbe\x80\xef\xbe\x9e^\xef\xbe\x80\xef\xbe\x9b\xef\xbd\xb3=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", "\xed\x99\x8d", "ISO 2022 IR 13\\ISO 2022 IR 87",
         "ISO_IR 192", "\xef\xbe\x94\xef\xbe\x8f\xef\xbe\x80\xef\xbe\x9e^\xef\xbe\x80\xef\xbe\x9b\xef\xbd\xb3=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e=\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", "\xed\x99\x8d"},
    };
    for (const Case& c : cases) {
        DcmItem answer;
        answer.putAndInsertString(DCM_PatientName, c.patientName);
        answer.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
        DcmItem* item = nullptr;
        ASSERT_TRUE(answer.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, item, -2).good());
        item->putAndInsertString(DCM_CodeMeaning, c.itemText);

        EXPECT_EQ(DicomTextCodec::setAnswerCharacterSet(answer, QString::fromLatin1(c.asked)),
                  QString::fromLatin1(c.expectedSet))
            << c.name;
        const char* set = nullptr;
        answer.findAndGetString(DCM_SpecificCharacterSet, set);
        EXPECT_EQ(QByteArray(set), QByteArray(c.expectedSet)) << c.name;
        const char* name = nullptr;
        answer.findAndGetString(DCM_PatientName, name);
        EXPECT_EQ(QByteArray(name), c.expectedName) << c.name;
        const char* itemText = nullptr;
        answer.findAndGetString(DCM_CodeMeaning, itemText, OFTrue);
        EXPECT_EQ(QByteArray(itemText), c.expectedItemText) << c.name;
    }
}

// Stored data sets become UTF-8 for DICOM JSON and XML: the top level in its
// own set, a sequence item in the set it names itself or else in its
// parent's, and a data set without a set or non-ASCII text left alone.
TEST(DicomTextCodec, ConvertsStoredTextToUtf8)
{
    struct Case
    {
        const char* name;
        const char* set;           // of the data set; "" for none
        QByteArray patientName;    // as stored
        const char* itemSet;       // of the sequence item; "" for none
        QByteArray itemText;       // as stored
        const char* expectedSet;   // "" for no (0008,0005)
        QByteArray expectedName;
        QByteArray expectedItemText;
    };
    const Case cases[] = {
        {"ascii without a set", "", "Doe^Jane", "", "Chest", "", "Doe^Jane", "Chest"},
        {"latin-1 in both", "ISO_IR 100", "\xc4neas^R\xfc" "diger", "", "R\xf6ntgen", "ISO_IR 192",
         "\xc3\x84neas^R\xc3\xbc" "diger", "R\xc3\xb6ntgen"},
        {"item in a set of its own", "ISO_IR 100", "Buc^J\xe9r\xf4me", "ISO_IR 144", "\xb8\xd2\xd0\xdd", "ISO_IR 192",
         "Buc^J\xc3\xa9r\xc3\xb4me", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd"},
        {"iso 2022 escapes", "\\ISO 2022 IR 87", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "",
         "\x1b$B6;It\x1b(B", "ISO_IR 192", "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e",
         "\xe8\x83\xb8\xe9\x83\xa8"},
        {"ascii named latin-1", "ISO_IR 100", "Doe^Jane", "", "Chest", "ISO_IR 192", "Doe^Jane", "Chest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcmItem stored;
        if (*c.set)
            stored.putAndInsertString(DCM_SpecificCharacterSet, c.set);
        stored.putAndInsertString(DCM_PatientName, c.patientName.constData());
        DcmItem* item = nullptr;
        ASSERT_TRUE(stored.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, item, -2).good());
        if (*c.itemSet)
            item->putAndInsertString(DCM_SpecificCharacterSet, c.itemSet);
        item->putAndInsertString(DCM_CodeMeaning, c.itemText.constData());

        DicomTextCodec::convertToUtf8(stored);
        const char* set = nullptr;
        stored.findAndGetString(DCM_SpecificCharacterSet, set);
        EXPECT_EQ(QByteArray(set), QByteArray(c.expectedSet));
        const char* name = nullptr;
        stored.findAndGetString(DCM_PatientName, name);
        EXPECT_EQ(QByteArray(name), c.expectedName);
        const char* itemText = nullptr;
        stored.findAndGetString(DCM_CodeMeaning, itemText, OFTrue);
        EXPECT_EQ(QByteArray(itemText), c.expectedItemText);
        if (*c.itemSet) {
            const char* itemSet = nullptr;
            item->findAndGetString(DCM_SpecificCharacterSet, itemSet);
            EXPECT_EQ(QByteArray(itemSet), QByteArray("ISO_IR 192"));
        }
    }
}
