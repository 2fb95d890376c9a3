/*
 * Tests the adapters that let DCMTK read from and write to a Qt QIODevice. The producer and
 * consumer follow the device position and turn device errors into OFCondition status. The input
 * stream and its factory read a DcmFileFormat while leaving large values on the device until they
 * are loaded. The output stream's bytes are compared with what the toolkit's own saveFile writes.
 * Helpers build a one-row 8-bit image whose pixel count the test chooses, save it through a
 * temporary directory for reference bytes, and read files inside a transferInit/transferEnd pair.
 * The last test runs the dcmdump tool, so it must be on PATH.
 */
#include "dicom/io/DcmQIODeviceConsumer.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/DcmQIODeviceInputStreamFactory.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"
#include "dicom/io/DcmQIODeviceProducer.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// Opens the buffer read-only and seeks before any producer sees it, so a test can start
// mid-device: at position 100 of 1000 bytes, 900 are available.
QSharedPointer<QIODevice> bufferOver(const QByteArray& bytes, qint64 position = 0)
{
    auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    buffer->seek(position);
    return buffer;
}

// A device whose every seek fails, like a pipe.
class UnseekableBuffer : public QBuffer
{
public:
    // Reads still work through QBuffer, so position moves on a read, but every skip or putback
    // that needs a seek fails.
    bool seek(qint64) override { return false; }
};

// One row of pixelBytes columns, so the Uint16 Columns value limits pixelBytes to 65535. Pixel
// values are i*7 truncated to Uint8 (i = 40 gives 280, stored as 24), so the data is not uniform
// and a wrong offset shows up in memcmp.
std::unique_ptr<DcmFileFormat> makeImageFile(int pixelBytes)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_PatientName, "Stream^Test");
    ds->putAndInsertString(DCM_PatientID, "IO-1");
    ds->putAndInsertUint16(DCM_Rows, 1);
    ds->putAndInsertUint16(DCM_Columns, Uint16(pixelBytes));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> pixels(pixelBytes);
    for (int i = 0; i < pixelBytes; ++i)
        pixels[i] = Uint8(i * 7);
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    return file;
}

// Always writes to saved.dcm in the given directory, replacing the previous file.
// LargeValuesStayOnTheDeviceUntilLoaded reopens that path, and the last test dumps it.
QByteArray fileBytes(DcmFileFormat& file, E_TransferSyntax xfer, const QTemporaryDir& dir)
{
    const QString path = dir.filePath("saved.dcm");
    EXPECT_TRUE(file.saveFile(path.toLocal8Bit().constData(), xfer).good());
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// EXS_Unknown lets the reader detect the transfer syntax. Values longer than maxReadLength are
// left on the device instead of being read now.
OFCondition readFrom(DcmFileFormat& file, const QSharedPointer<QIODevice>& device, Uint32 maxReadLength)
{
    DcmQIODeviceInputStream stream(device);
    file.transferInit();
    OFCondition result = file.read(stream, EXS_Unknown, EGL_noChange, maxReadLength);
    file.transferEnd();
    return result;
}

// False both when pixel data is missing and when it is still deferred on the device.
bool pixelDataLoaded(DcmDataset* ds)
{
    DcmElement* e = nullptr;
    return ds->findAndGetElement(DCM_PixelData, e).good() && e->valueLoaded();
}

// If dcmdump cannot be started or prints nothing, the result is an empty string, so the contains()
// check in the last test fails instead of passing silently.
QString dcmdump(const QString& path)
{
    QProcess p;
    p.start("dcmdump", {"-q", "+L", path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// avail is the device size minus its position (1000 - 100 = 900). The putback of 100 seeks the
// device back to 900, so the skip of 500 is cut to the 100 bytes left and ends at 1000.
TEST(DcmQIODeviceProducer, PositionAndAvailabilityFollowTheDevice)
{
    auto device = bufferOver(QByteArray(1000, 'a'), 100);
    DcmQIODeviceProducer producer(device);
    EXPECT_EQ(producer.avail(), 900);
    EXPECT_FALSE(producer.eos());
    char buf[1000];
    EXPECT_EQ(producer.read(buf, 1000), 900);
    EXPECT_TRUE(producer.eos());
    EXPECT_EQ(producer.avail(), 0);

    producer.putback(100);
    EXPECT_TRUE(producer.good());
    EXPECT_EQ(device->pos(), 900);
    EXPECT_EQ(producer.skip(500), 100) << "a skip past the end is cut to what remains";
    EXPECT_EQ(producer.position(), 1000);
}

// Starting at 100 and reading 10 gives 110. A putback of 111 would go before the device start, so
// it fails, and the failure sticks: reads return -1, skips return 0, and any later putback, even
// 0, changes neither position nor status.
TEST(DcmQIODeviceProducer, PutbackBeyondTheStartFailsTheProducerForGood)
{
    auto device = bufferOver(QByteArray(1000, 'a'), 100);
    DcmQIODeviceProducer producer(device);
    char buf[10];
    ASSERT_EQ(producer.read(buf, 10), 10);
    producer.putback(111); // the absolute position is 110
    EXPECT_FALSE(producer.good());
    EXPECT_EQ(producer.status(), EC_PutbackFailed);
    EXPECT_EQ(producer.position(), 110);
    EXPECT_EQ(producer.read(buf, 10), -1);
    EXPECT_EQ(producer.skip(10), 0);
    producer.putback(0);
    producer.putback(5);
    EXPECT_EQ(producer.position(), 110);
    EXPECT_EQ(producer.status(), EC_PutbackFailed);
}

// skip reports all 10 bytes and the producer's own position moves to 10 even though the seek
// failed, so position and device can disagree. The second producer reads 20 bytes and then puts
// back 5 with no seek possible; its position is 15 with the same seek error status.
TEST(DcmQIODeviceProducer, FailedSeekIsReportedWhilePositionStillMoves)
{
    auto device = QSharedPointer<UnseekableBuffer>::create();
    device->setData(QByteArray(100, 'b'));
    device->open(QIODevice::ReadOnly);
    DcmQIODeviceProducer producer(device);
    EXPECT_EQ(producer.skip(10), 10);
    EXPECT_FALSE(producer.good());
    EXPECT_STREQ(producer.status().text(), "(QIODevice seek() error)");
    EXPECT_EQ(producer.status().module(), 1);
    EXPECT_EQ(producer.status().code(), 18);
    EXPECT_EQ(producer.position(), 10);

    DcmQIODeviceProducer second(device);
    char buf[20];
    ASSERT_EQ(second.read(buf, 20), 20);
    second.putback(5);
    EXPECT_STREQ(second.status().text(), "(QIODevice seek() error)");
    EXPECT_EQ(second.position(), 15);
}

// The file is opened read-only, so the device refuses the write. The consumer returns -1, loses
// its good status, stops counting as flushed, and embeds the device's errorString in the status
// text.
TEST(DcmQIODeviceConsumer, RefusedWriteBecomesTheStatus)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("ro"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto device = QSharedPointer<QFile>::create(dir.filePath("ro"));
    ASSERT_TRUE(device->open(QIODevice::ReadOnly));
    DcmQIODeviceConsumer consumer(device);
    EXPECT_TRUE(consumer.isFlushed());
    EXPECT_EQ(consumer.write("abc", 3), -1);
    EXPECT_FALSE(consumer.good());
    EXPECT_FALSE(consumer.isFlushed());
    const QString text = QString::fromLocal8Bit(consumer.status().text());
    EXPECT_TRUE(text.startsWith("(QIODevice write() error: ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(")"));
    EXPECT_TRUE(text.contains(device->errorString())) << text.toStdString();
}

// With a 4096-byte limit, the 20000-byte pixel data stays on the device, for both a file and a
// buffer. Moving the shared device to 3 before loading proves the deferred load seeks to the
// value's own offset instead of trusting the current position.
TEST(DcmQIODeviceStreams, LargeValuesStayOnTheDeviceUntilLoaded)
{
    QTemporaryDir dir;
    auto original = makeImageFile(20000);
    const QByteArray bytes = fileBytes(*original, EXS_LittleEndianExplicit, dir);
    const QString path = dir.filePath("saved.dcm");

    for (bool fromFile : {true, false}) {
        QSharedPointer<QIODevice> device;
        if (fromFile) {
            device = QSharedPointer<QFile>::create(path);
            ASSERT_TRUE(device->open(QIODevice::ReadOnly));
        } else {
            device = bufferOver(bytes);
        }
        DcmFileFormat file;
        ASSERT_TRUE(readFrom(file, device, 4096).good());
        EXPECT_FALSE(pixelDataLoaded(file.getDataset())) << "pixel data deferred";
        OFString name;
        file.getDataset()->findAndGetOFString(DCM_PatientName, name);
        EXPECT_EQ(name, "Stream^Test");

        device->seek(3); // someone else moves the shared device meanwhile
        ASSERT_TRUE(file.loadAllDataIntoMemory().good());
        EXPECT_TRUE(pixelDataLoaded(file.getDataset()));
        const Uint8* loaded = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetUint8Array(DCM_PixelData, loaded).good());
        const Uint8* expected = nullptr;
        original->getDataset()->findAndGetUint8Array(DCM_PixelData, expected);
        EXPECT_EQ(std::memcmp(loaded, expected, 20000), 0);
    }
}

// A deflated dataset is read fully at once, even with the same 4096-byte limit that defers pixel
// data in an uncompressed file.
TEST(DcmQIODeviceStreams, DeflatedDatasetsAreReadAtOnce)
{
    QTemporaryDir dir;
    auto original = makeImageFile(20000);
    const QByteArray bytes = fileBytes(*original, EXS_DeflatedLittleEndianExplicit, dir);
    DcmFileFormat file;
    ASSERT_TRUE(readFrom(file, bufferOver(bytes), 4096).good());
    EXPECT_TRUE(pixelDataLoaded(file.getDataset()));
}

// The factory remembers position 250 from construction, and its clone keeps it. create() seeks the
// device back there after it was moved to 700, and the new stream covers the remaining 750 bytes.
TEST(DcmQIODeviceStreams, FactoryGoesBackToItsPositionAndCoversTheRest)
{
    auto device = bufferOver(QByteArray(1000, 'c'), 250);
    DcmQIODeviceInputStreamFactory factory(device);
    std::unique_ptr<DcmInputStreamFactory> copy(factory.clone());
    EXPECT_EQ(copy->ident(), DFT_DcmInputFileStreamFactory);
    device->seek(700);
    std::unique_ptr<DcmInputStream> stream(copy->create());
    EXPECT_EQ(device->pos(), 250);
    EXPECT_EQ(stream->avail(), 750);

    DcmQIODeviceInputStream direct(device);
    std::unique_ptr<DcmInputStreamFactory> fromStream(direct.newFactory());
    ASSERT_NE(fromStream, nullptr);
}

// The odd pixel length of 3001 makes the writer pad the value to even length. The stream lives in
// its own scope, so it is destroyed before the buffer is closed and read. The bytes must equal
// saveFile's output for all four syntaxes, including deflated; dcmdump must then read both files
// the same way.
TEST(DcmQIODeviceStreams, WritingIntoABufferGivesTheSameFileAsTheToolkit)
{
    QTemporaryDir dir;
    for (E_TransferSyntax xfer : {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit, EXS_BigEndianExplicit,
                                  EXS_DeflatedLittleEndianExplicit}) {
        auto original = makeImageFile(3001);
        const QByteArray expected = fileBytes(*original, xfer, dir);

        auto buffer = QSharedPointer<QBuffer>::create();
        ASSERT_TRUE(buffer->open(QIODevice::WriteOnly));
        {
            DcmQIODeviceOutputStream stream(buffer);
            original->transferInit();
            OFCondition result = original->write(stream, xfer, EET_ExplicitLength, nullptr);
            original->transferEnd();
            ASSERT_TRUE(result.good()) << result.text();
        }
        buffer->close();
        EXPECT_EQ(buffer->data(), expected) << DcmXfer(xfer).getXferName();

        // What dcmdump sees in the written bytes.
        QFile written(dir.filePath("written.dcm"));
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(buffer->data());
        written.close();
        const QString dump = dcmdump(dir.filePath("written.dcm"));
        EXPECT_TRUE(dump.contains("(0010,0010) PN [Stream^Test]")) << dump.toStdString();
        EXPECT_EQ(dump, dcmdump(dir.filePath("saved.dcm")));
    }
}
