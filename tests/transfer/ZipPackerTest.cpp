#include "transfer/ZipPacker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <zlib.h>

#include <vector>

namespace {

QByteArray randomBytes(int size, quint32 seed)
{
    std::vector<quint32> words(static_cast<size_t>(size / 4 + 1));
    QRandomGenerator(seed).fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

struct Fixture
{
    QTemporaryDir dir;
    QVector<ZipPacker::Entry> entries;
    QVector<QByteArray> contents;
    qint64 pieceSize = 1 << 20;

    QString archive() const { return dir.filePath(QStringLiteral("out.zip")); }

    void addFile(const QByteArray& bytes)
    {
        const int n = entries.size();
        const QString path = dir.filePath(QStringLiteral("file%1.dcm").arg(n));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        entries.append({QStringLiteral("series.%1/file%2.dcm").arg(n % 3).arg(n).toUtf8(), path});
        contents.append(bytes);
    }

    // Packs and records the entries reported done, in the order reported.
    ZipPacker::Result pack(std::vector<int>& done, int cancelAfter = -1)
    {
        return ZipPacker::pack(
            archive(), entries,
            [&done, cancelAfter](int entry) {
                done.push_back(entry);
                return entry != cancelAfter;
            },
            pieceSize);
    }
};

// Sizes around the pool's default 1 MiB pieces (empty, one byte short,
// exact, one over, several pieces), a compressible file, and many small
// files, more than the pool holds ahead at once.
void fill(Fixture& fixture)
{
    fixture.addFile(QByteArray());
    fixture.addFile(randomBytes(1, 1));
    for (const int size : {(1 << 20) - 1, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 12345})
        fixture.addFile(randomBytes(size, static_cast<quint32>(size)));
    fixture.addFile(QByteArray(2 * (1 << 20) + 7, 'x') + "tail");
    for (int i = 0; i < 48; ++i)
        fixture.addFile(randomBytes(1000 + i * 977, 100 + static_cast<quint32>(i)));
}

// Thirty small files.
void fillSmall(Fixture& fixture)
{
    for (int i = 0; i < 30; ++i)
        fixture.addFile(randomBytes(100 + i * 97, static_cast<quint32>(i)));
}

int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The entry names as Info-ZIP lists them, one a line.
QByteArray listing(const QString& archive)
{
    QByteArray names;
    run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &names);
    return names;
}

QByteArray namesBefore(const Fixture& fixture, int end)
{
    QByteArray names;
    for (int i = 0; i < end; ++i)
        names += fixture.entries.at(i).name + '\n';
    return names;
}

int entryCount(const QString& archive)
{
    unzFile file = unzOpen64(QFile::encodeName(archive).constData());
    if (!file)
        return -1;
    unz_global_info64 info{};
    const int count = unzGetGlobalInfo64(file, &info) == UNZ_OK ? static_cast<int>(info.number_entry) : -1;
    unzClose(file);
    return count;
}

// Every entry deflated, with the file's name, size, CRC-32 and bytes.
void expectEntries(const Fixture& fixture, int end)
{
    unzFile archive = unzOpen64(QFile::encodeName(fixture.archive()).constData());
    ASSERT_NE(archive, nullptr);
    int index = 0;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive), ++index) {
        ASSERT_LT(index, end);
        const QByteArray& expected = fixture.contents.at(index);
        unz_file_info64 info{};
        char name[256] = {};
        ASSERT_EQ(unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
        EXPECT_EQ(QByteArray(name), fixture.entries.at(index).name);
        EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED)) << name;
        EXPECT_EQ(info.uncompressed_size, static_cast<ZPOS64_T>(expected.size())) << name;
        EXPECT_EQ(info.crc, crc32(0L, reinterpret_cast<const Bytef*>(expected.constData()),
                                  static_cast<uInt>(expected.size())))
            << name;
        ASSERT_EQ(unzOpenCurrentFile(archive), UNZ_OK);
        QByteArray bytes(expected.size() + 1, Qt::Uninitialized);
        const int read = unzReadCurrentFile(archive, bytes.data(), static_cast<unsigned>(bytes.size()));
        EXPECT_EQ(unzCloseCurrentFile(archive), UNZ_OK) << name;
        ASSERT_EQ(read, expected.size()) << name;
        bytes.truncate(read);
        EXPECT_TRUE(bytes == expected) << name;
    }
    EXPECT_EQ(index, end);
    unzClose(archive);
}

} // namespace

TEST(ZipPackerTest, EntriesComeOutInOrderWithTheStoredBytes)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.dir.isValid());
    fill(fixture);
    // The default pieces, and pieces small enough that every file but the
    // first two is cut into many, far more than the pool holds at once.
    for (const qint64 pieceSize : {qint64(1) << 20, qint64(1000)}) {
        SCOPED_TRACE(pieceSize);
        fixture.pieceSize = pieceSize;
        std::vector<int> done;
        const ZipPacker::Result result = fixture.pack(done);
        ASSERT_EQ(result.outcome, ZipPacker::Outcome::Packed);
        EXPECT_EQ(result.entry, -1);
        std::vector<int> expectedDone(static_cast<size_t>(fixture.entries.size()));
        for (size_t i = 0; i < expectedDone.size(); ++i)
            expectedDone[i] = static_cast<int>(i);
        EXPECT_EQ(done, expectedDone);

        // Info-ZIP's own check of every entry's data and CRC, and its listing.
        EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), fixture.archive()}), 0);
        EXPECT_EQ(listing(fixture.archive()), namesBefore(fixture, fixture.entries.size()));
        expectEntries(fixture, fixture.entries.size());
        // The compressible file did compress.
        EXPECT_LT(QFileInfo(fixture.archive()).size(), 12 * (1 << 20));
        ASSERT_TRUE(QFile::remove(fixture.archive()));
    }
}

TEST(ZipPackerTest, AFileThatFailsMidwayFailsThePackAfterTheEntriesBeforeIt)
{
    // A sysfs attribute announces 4096 bytes and reads a few: a read that
    // stops short of the size seen at opening.
    const QString shortFile = QStringLiteral("/sys/devices/system/cpu/online");
    QByteArray shortContent;
    {
        QFile probe(shortFile);
        ASSERT_TRUE(probe.open(QIODevice::ReadOnly)) << "the fixture needs sysfs";
        shortContent = probe.readAll();
        ASSERT_GE(shortContent.size(), 2);
        ASSERT_LT(shortContent.size(), QFileInfo(shortFile).size());
    }
    enum Broken { Missing, Directory, Short };
    struct Case
    {
        Broken broken;
        int at;
        qint64 pieceSize;
        ZipPacker::Outcome outcome;
        // Whether the archive keeps the pieces read before the failure.
        bool keepsPart;
    };
    const Case cases[] = {
        {Missing, 12, 1 << 20, ZipPacker::Outcome::OpenFailed, false},
        {Directory, 5, 1 << 20, ZipPacker::Outcome::OpenFailed, false},
        {Missing, 0, 1 << 20, ZipPacker::Outcome::OpenFailed, false},
        {Short, 20, 1 << 20, ZipPacker::Outcome::ReadFailed, false},
        // Cut into 2-byte pieces, the file fails after its first pieces.
        {Short, 20, 2, ZipPacker::Outcome::ReadFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("case %1 at %2, pieces of %3").arg(c.broken).arg(c.at).arg(c.pieceSize).toStdString());
        Fixture fixture;
        ASSERT_TRUE(fixture.dir.isValid());
        fillSmall(fixture);
        fixture.pieceSize = c.pieceSize;
        ZipPacker::Entry& broken = fixture.entries[c.at];
        switch (c.broken) {
        case Missing:
            ASSERT_TRUE(QFile::remove(broken.path));
            break;
        case Directory:
            ASSERT_TRUE(QFile::remove(broken.path));
            ASSERT_TRUE(QDir().mkdir(broken.path));
            break;
        case Short:
            broken.path = shortFile;
            fixture.contents[c.at] = shortContent.left(shortContent.size() / 2 * 2);
            break;
        }
        std::vector<int> done;
        const ZipPacker::Result result = fixture.pack(done);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.entry, c.at);
        // Every file before the broken one was reported, none after it; the
        // archive closed on them is whole.
        EXPECT_EQ(done.size(), static_cast<size_t>(c.at));
        const int entries = c.keepsPart ? c.at + 1 : c.at;
        if (entries == 0) {
            // An archive without entries: the end record alone.
            EXPECT_EQ(QFileInfo(fixture.archive()).size(), 22);
        } else {
            EXPECT_EQ(entryCount(fixture.archive()), entries);
            EXPECT_EQ(listing(fixture.archive()), namesBefore(fixture, entries));
            EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), fixture.archive()}), 0);
            expectEntries(fixture, entries);
        }
    }
}

TEST(ZipPackerTest, ACanceledPackStopsAfterTheEntry)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.dir.isValid());
    fill(fixture);
    std::vector<int> done;
    const ZipPacker::Result result = fixture.pack(done, 6);
    EXPECT_EQ(result.outcome, ZipPacker::Outcome::Canceled);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(listing(fixture.archive()), namesBefore(fixture, 7));
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), fixture.archive()}), 0);
}
