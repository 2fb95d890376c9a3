/*
 * Checks the password scrambler. The stored form from cryptPasswordForSaveInDb must read back
 * through decryptPasswordFromDB for any text, and Crypter::scramble must undo itself. The key
 * position must wrap every 64 characters, and the high byte of each UTF-16 unit must pass through
 * unchanged. decryptPasswordFromDB must also read a value that was only scrambled.
 */
#include "core/Crypter.h"

#include <gtest/gtest.h>

namespace {

TEST(CrypterTest, ScramblingRoundTripsAnyPassword)
{
    QString allLatin1;
    for (int i = 1; i < 256; ++i)
        allLatin1 += QChar(i);
    const QString cases[] = {
        "", "secret", QString(65, 'a'), QString::fromUtf8("пароль"), QString::fromUtf8("密码🙂"), allLatin1,
    };
    for (const QString& password : cases) {
        const QString stored = cryptPasswordForSaveInDb(password);
        EXPECT_EQ(decryptPasswordFromDB(stored), password) << password.toStdString();
        // Scrambling twice gives the input back, so the same call both hides and reveals.
        EXPECT_EQ(Crypter::scramble(Crypter::scramble(password)), password);
    }
}

TEST(CrypterTest, StoredFormIsPlainTextEvenWhenScramblingGivesNul)
{
    // Every Latin-1 character meets the key byte of its position once in
    // 256 tries, so this set surely yields a NUL in the raw scrambled form.
    int rawWithNul = 0;
    for (int c = 1; c < 256; ++c) {
        const QString password(64, QChar(c));
        const QString raw = Crypter::scramble(password);
        const QString stored = cryptPasswordForSaveInDb(password);
        // Only printable ASCII, 0x20 to 0x7E, may appear in the stored form, even where the raw
        // scramble holds a NUL.
        for (const QChar unit : stored)
            ASSERT_TRUE(unit.unicode() >= 0x20 && unit.unicode() < 0x7F) << "character " << c;
        EXPECT_EQ(decryptPasswordFromDB(stored), password);
        if (raw.contains(QChar(0)))
            ++rawWithNul;
    }
    EXPECT_GT(rawWithNul, 0) << "the fixture must contain passwords whose raw form holds NUL";
}

TEST(CrypterTest, KeyPositionWrapsAfterTheKeyLength)
{
    EXPECT_EQ(keyIndex(0), 0);
    EXPECT_EQ(keyIndex(63), 63);
    EXPECT_EQ(keyIndex(64), 0);
    // 130 is 2 × 64 + 2, so it lands on key position 2.
    EXPECT_EQ(keyIndex(130), 2);
    const QString text(65, 'a');
    const QString scrambled = Crypter::scramble(text);
    // Characters 0 and 64 are both 'a' and share key position 0, so they scramble alike.
    EXPECT_EQ(scrambled.at(64), scrambled.at(0));
}

TEST(CrypterTest, HighByteOfEachUnitIsKept)
{
    const QString cyrillic = QString::fromUtf8("Жук");
    const QString scrambled = Crypter::scramble(cyrillic);
    for (int i = 0; i < cyrillic.size(); ++i)
        EXPECT_EQ(scrambled.at(i).unicode() >> 8, cyrillic.at(i).unicode() >> 8);
}

TEST(CrypterTest, RawScrambledValuesOfOlderRowsStillRead)
{
    const QString raw = Crypter::scramble("legacy-password");
    EXPECT_EQ(decryptPasswordFromDB(raw), "legacy-password");
}

} // namespace
