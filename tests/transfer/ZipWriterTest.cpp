#include "transfer/ZipWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <zlib.h>

namespace {

// Raw deflate data of BYTES, ended by a full flush (FINAL false) or as the
// end of the stream.
QByteArray deflated(const QByteArray& bytes, bool final)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(bytes.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, final ? Z_FINISH : Z_FULL_FLUSH), final ? Z_STREAM_END : Z_OK);
    out.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

uLong crcOf(const QByteArray& bytes)
{
    return crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size()));
}

int unzipTest(const QString& archive)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    if (!process.waitForFinished(300000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The entry names as minizip's reader finds them in the central directory,
// and the entry count of the end records.
QVector<QByteArray> listed(const QString& archive, ZPOS64_T& count)
{
    QVector<QByteArray> names;
    unzFile file = unzOpen64(QFile::encodeName(archive).constData());
    if (!file)
        return names;
    unz_global_info64 global{};
    unzGetGlobalInfo64(file, &global);
    count = global.number_entry;
    for (int status = unzGoToFirstFile(file); status == UNZ_OK; status = unzGoToNextFile(file)) {
        char name[256] = {};
        unzGetCurrentFileInfo64(file, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        names.append(QByteArray(name));
    }
    unzClose(file);
    return names;
}

} // namespace

// A file of 4 GiB and more needs Zip64 sizes in both of its headers; the
// entry after it and the end records stay classic. The file is 4.5 GiB of
// zeros, deflated once per MiB and the pieces repeated, so the archive
// itself stays small.
TEST(ZipWriterTest, AnEntryOfFourGibibytesAndMoreCarriesZip64Sizes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    const QByteArray mebibyte(1 << 20, '\0');
    const QByteArray piece = deflated(mebibyte, false);
    const QByteArray end = deflated(QByteArray(), true);
    const qint64 pieces = 4608;
    const qint64 size = pieces << 20;
    uLong crc = 0;
    const uLong pieceCrc = crcOf(mebibyte);
    const QByteArray small("after the large one");

    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.beginEntry("series/large.dcm", size));
    for (qint64 i = 0; i < pieces; ++i) {
        ASSERT_TRUE(writer.append(piece));
        crc = crc32_combine(crc, pieceCrc, 1 << 20);
    }
    ASSERT_TRUE(writer.append(end));
    ASSERT_TRUE(writer.endEntry(static_cast<quint32>(crc), size));
    ASSERT_TRUE(writer.addEntry("series/small.dcm", small.size(), static_cast<quint32>(crcOf(small)),
                                deflated(small, true)));
    ASSERT_TRUE(writer.close());

    // minizip's reader takes no Zip64 sizes from the central directory on
    // this platform; Python's zipfile does.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "for e in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                 "    print(e.filename, e.file_size, e.CRC, e.header_offset)"),
                  path});
    ASSERT_TRUE(python.waitForFinished(60000));
    // The local header of the large entry: fixed part, name, Zip64 sizes.
    const qint64 largeHeader = 30 + 16 + 20;
    EXPECT_EQ(python.readAllStandardOutput(),
              QStringLiteral("series/large.dcm %1 %2 0\nseries/small.dcm %3 %4 %5\n")
                  .arg(size)
                  .arg(crc)
                  .arg(small.size())
                  .arg(crcOf(small))
                  .arg(largeHeader + pieces * piece.size() + end.size())
                  .toUtf8());
    // Info-ZIP inflates both entries and checks their sizes and CRC-32s
    // against both headers.
    EXPECT_EQ(unzipTest(path), 0);
}

// From 65,535 entries on, the classic end record cannot count them: the
// Zip64 end record and its locator give the count.
TEST(ZipWriterTest, ManyEntriesAreCountedByTheZip64EndRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bytes("one entry's bytes");
    const QByteArray data = deflated(bytes, true);
    const quint32 crc = static_cast<quint32>(crcOf(bytes));
    for (const int count : {65534, 65535, 70000}) {
        SCOPED_TRACE(count);
        const QString path = dir.filePath(QStringLiteral("many%1.zip").arg(count));
        ZipWriter writer;
        ASSERT_TRUE(writer.open(path));
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(writer.addEntry("e" + QByteArray::number(i), bytes.size(), crc, data));
        ASSERT_TRUE(writer.close());
        ZPOS64_T entries = 0;
        const QVector<QByteArray> names = listed(path, entries);
        EXPECT_EQ(entries, static_cast<ZPOS64_T>(count));
        ASSERT_EQ(names.size(), count);
        EXPECT_EQ(names.first(), QByteArray("e0"));
        EXPECT_EQ(names.last(), "e" + QByteArray::number(count - 1));
        EXPECT_EQ(unzipTest(path), 0);
    }
}
