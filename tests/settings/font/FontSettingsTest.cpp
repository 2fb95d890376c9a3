/*
 * Checks that FontSettings writes its built-in font into a new folder under the temporary
 * directory and hands out that file's path. Each test points TMPDIR at its own location before
 * resetting the process-wide object, so the object made by instance() uses it; Qt's temporary path
 * reads TMPDIR on Unix. The file is compared byte for byte with a font installed on the test
 * machine, and a reset must remove it. An unwritable temporary directory gives an empty path.
 */
#include "settings/FontSettings.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The test needs this font installed; its bytes are the expected content.
const QString installedFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, which the assertion on the expected
    // bytes turns into a stopped test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FontSettingsTest, WritesTheBuiltInFontIntoAPrivateFolderOnce)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Set before the reset below, so the next object is created with this directory.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());

    SettingsSingltoneTemlate<FontSettings>::resetInstance();
    const QString path = FontSettings::instance()->getFontPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(), "font.ttf");
    EXPECT_TRUE(QFileInfo(path).isAbsolute());

    const QFileInfo folder(QFileInfo(path).absolutePath());
    EXPECT_TRUE(folder.absoluteFilePath().startsWith(tmp.path() + QLatin1Char('/')));
    EXPECT_NE(folder.absoluteFilePath(), QFileInfo(tmp.path()).absoluteFilePath()); // not the shared folder itself
    // Every group and other permission bit must be clear, so only the owner can enter the folder.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());

    // The whole font, byte for byte.
    const QByteArray expected = readAll(installedFont);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readAll(path), expected);
    EXPECT_TRUE(readAll(path).startsWith(QByteArray("\x00\x01\x00\x00", 4))); // TrueType

    // Later calls hand out the same file without writing it again.
    const QDateTime written = QFileInfo(path).lastModified();
    EXPECT_EQ(FontSettings::instance()->getFontPath(), path);
    EXPECT_EQ(QFileInfo(path).lastModified(), written);

    // A second process-wide object (after a reset) uses a folder of its own;
    // the folder goes with its object.
    SettingsSingltoneTemlate<FontSettings>::resetInstance();
    // Resetting destroyed the old object, and with it the file and its folder.
    EXPECT_FALSE(QFileInfo::exists(path));
    const QString second = FontSettings::instance()->getFontPath();
    EXPECT_FALSE(second.isEmpty());
    SettingsSingltoneTemlate<FontSettings>::resetInstance();
    // Restores the environment so later tests use the default temporary directory.
    qunsetenv("TMPDIR");
}

TEST(FontSettingsTest, UnwritableTemporaryDirectoryGivesAnEmptyPath)
{
    // Nothing can be created under /proc, so making the private folder fails.
    qputenv("TMPDIR", "/proc/quarvine-no-such-dir");
    SettingsSingltoneTemlate<FontSettings>::resetInstance();
    EXPECT_TRUE(FontSettings::instance()->getFontPath().isEmpty());
    EXPECT_TRUE(FontSettings::instance()->getFontPath().isEmpty()); // tries again, still empty
    SettingsSingltoneTemlate<FontSettings>::resetInstance();
    qunsetenv("TMPDIR");
}

} // namespace
