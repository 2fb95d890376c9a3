/*
 * Checks how Wado::convertInstance and Wado::writeFile turn a stored instance into a file in a
 * requested transfer syntax, and how Wado::settleTransferSyntax settles the requested syntax
 * string. The fixture registers the codecs, keeps a temporary folder for stored files and records
 * the pixel bytes of a reference two-frame image. Each test stores an object there, converts it,
 * writes it to memory and reads it back through readBack. It then compares the syntax named in the
 * meta header and the decoded pixels. Lossless targets must give back the same bytes and lossy
 * ones the same size or values within a tolerance; some requests must be refused with a null
 * pointer.
 */
#include "../../dicom/retrieve/WideSamples.h"
#include "../render/RenderFixtures.h"

#include "database/archive/DicomObject.h"
#include "dicomweb/wado/WadoInstances.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>

using namespace RenderFixtures;

namespace {

// Reads a DICOM file held in memory and decompresses it.
bool readBack(const QByteArray& bytes, DcmFileFormat& file)
{
    // The buffer holds the whole file, so setEos marks the end of input and the read completes
    // instead of waiting for more. transferInit and transferEnd bracket the read as the toolkit's
    // stream reading expects.
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.constData(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    file.transferInit();
    const OFCondition read = file.read(stream);
    file.transferEnd();
    // Choosing Explicit VR Little Endian decodes compressed pixel data, so pixels() can read plain
    // words whatever syntax was written.
    return read.good() && file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good();
}

// Reads the syntax named in the file's meta header, which is what a client is told, not the syntax
// the data set was parsed in.
QString metaSyntax(DcmFileFormat& file)
{
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// Reads pixel data as 16-bit words; count is in words, hence the factor of two to get the byte
// length.
QByteArray pixels(DcmFileFormat& file)
{
    const Uint16* words = nullptr;
    unsigned long count = 0;
    file.getDataset()->findAndGetUint16Array(DCM_PixelData, words, &count);
    return QByteArray(reinterpret_cast<const char*>(words), static_cast<int>(count * 2));
}

class ConvertObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Codecs must be registered before any image is stored, converted or read back.
        registerCodecs();
        ASSERT_TRUE(dir.isValid());
        // The reference image is 48 by 48 with two frames.
        wanted.rows = wanted.columns = 48;
        wanted.frames = 2;
        // Each sample mixes frame, row and column and is reduced modulo 4096 to fit 12 bits. For
        // frame 1, row 47, column 47 it is 1000 + 1739 + 517 = 3256.
        wanted.sample = [](int f, int r, int c, int) { return quint32((f * 1000 + r * 37 + c * 11) % 4096); };
        DcmFileFormat original;
        // The reference pixels come from an image filled in memory from the same spec, so every
        // stored copy is compared with bytes that never passed through a codec.
        fillImage(*original.getDataset(), wanted);
        originalPixels = pixels(original);
    }
    QTemporaryDir dir;
    ImageSpec wanted;
    QByteArray originalPixels;
};

// Each offered syntax: the written file names it and, where the syntax is
// lossless, decodes to the stored pixels.
TEST_F(ConvertObjectTest, StoredImageIsWrittenInEachOfferedSyntax)
{
    struct Case
    {
        // stored is the syntax the image is saved in and target the UID asked for. lossless says
        // whether the round trip must return the exact pixel bytes; otherwise only the byte length
        // is checked.
        E_TransferSyntax stored;
        const char* target;
        bool lossless;
    };
    const Case cases[] = {
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2", true},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.2", true},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.1.99", true},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.4.70", true},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.4.80", true},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.4.81", false},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.4.90", true},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.4.91", false},
        {EXS_LittleEndianExplicit, "1.2.840.10008.1.2.5", true},
        {EXS_JPEGLSLossless, "1.2.840.10008.1.2.1", true},
        {EXS_JPEGLSLossless, "1.2.840.10008.1.2.4.90", true},
        {EXS_JPEGLSLossless, "1.2.840.10008.1.2.4.80", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own instance UID, so no two cases store the same instance.
        wanted.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7001.78.%1").arg(++n);
        QSharedPointer<DicomObject> object = storedImage(dir.path(), wanted, c.stored);
        ASSERT_TRUE(object) << c.target;
        // A null pointer here means the conversion was refused.
        QSharedPointer<DcmFileFormat> converted = Wado::convertInstance(object, QString::fromLatin1(c.target));
        ASSERT_TRUE(converted) << c.target;
        QByteArray bytes;
        QString error;
        // writeFile encodes into the byte array rather than a file, and fills error with a reason
        // when it does not return Written.
        ASSERT_EQ(Wado::writeFile(*converted, QString::fromLatin1(c.target), bytes, error), Wado::WriteResult::Written)
            << c.target << " " << error.toStdString();
        DcmFileFormat back;
        ASSERT_TRUE(readBack(bytes, back)) << c.target;
        EXPECT_EQ(metaSyntax(back), QString::fromLatin1(c.target));
        if (c.lossless)
            EXPECT_EQ(pixels(back), originalPixels) << c.target;
        else
            EXPECT_EQ(pixels(back).size(), originalPixels.size()) << c.target;
    }
}

// Lossy JPEG keeps every stored bit or is refused: JPEG Extended takes the
// 12-bit CT (Bits Stored 12, values within the lossy error, marked lossy,
// same instance), baseline does not; both take an 8-bit image with its
// values (not moved to start at 0, with or without a rescale). A signed CT
// keeps its modality values.
TEST_F(ConvertObjectTest, LossyJpegKeepsBitsStoredAndValuesOrIsRefused)
{
    struct Case
    {
        // The target syntax, the sample layout, the smallest ramp value, whether the image carries
        // a rescale, and whether the conversion must succeed.
        const char* target;
        int bitsAllocated;
        int bitsStored;
        int lowest; // the smallest sample of a smooth ramp
        bool rescaled;
        bool converted;
    };
    // Twelve stored bits convert to .51 but are refused by .50, and sixteen stored bits are
    // refused even by .51. 8-bit images convert to both, with or without a rescale. The -300 row
    // makes a signed image.
    const Case cases[] = {
        {"1.2.840.10008.1.2.4.51", 16, 12, 700, true, true}, {"1.2.840.10008.1.2.4.50", 16, 12, 700, true, false},
        {"1.2.840.10008.1.2.4.51", 8, 8, 40, true, true},    {"1.2.840.10008.1.2.4.50", 8, 8, 40, true, true},
        {"1.2.840.10008.1.2.4.50", 8, 8, 40, false, true},   {"1.2.840.10008.1.2.4.51", 16, 12, 700, false, true},
        {"1.2.840.10008.1.2.4.51", 16, 12, -300, true, true}, {"1.2.840.10008.1.2.4.51", 16, 16, 700, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " bits " + std::to_string(c.bitsStored) + " from "
                     + std::to_string(c.lowest) + (c.rescaled ? " rescaled" : ""));
        // A rescaled image gets intercept -1024 and slope 1, so a modality value is the stored
        // value minus 1024. The unrescaled image uses 0, so one comparison serves both.
        const int offset = c.rescaled ? -1024 : 0;
        const int lowest = c.lowest;
        // A ramp rising 2 per row and 1 per column spans lowest to lowest + 189 on 64 by 64. That
        // gives 40..229 within 8 bits, 700..889 within 12 bits and -300..-111, which needs a
        // signed representation.
        const auto original = [lowest](int r, int col) { return lowest + r * 2 + col; };
        ImageSpec image;
        image.rows = image.columns = 64;
        image.bitsAllocated = c.bitsAllocated;
        image.bitsStored = c.bitsStored;
        image.isSigned = c.lowest < 0;
        if (c.rescaled) {
            image.rescaleIntercept = QString::number(offset);
            image.rescaleSlope = QStringLiteral("1");
        } else {
            // Secondary capture: an image whose class has no rescale.
            image.modality = QStringLiteral("OT");
            // An image without a rescale is given a secondary capture class and the OT modality.
            image.sopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");
        }
        image.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7001.82.%1").arg(++n);
        image.sample = [original](int, int r, int col, int) { return quint32(original(r, col)); };
        QSharedPointer<DicomObject> object = storedImage(dir.path(), image);
        ASSERT_TRUE(object);
        QSharedPointer<DcmFileFormat> converted = Wado::convertInstance(object, QString::fromLatin1(c.target));
        // A refused case must give a null pointer, and nothing is written for it.
        if (!c.converted) {
            EXPECT_FALSE(converted);
            continue;
        }
        ASSERT_TRUE(converted);
        QByteArray bytes;
        QString error;
        ASSERT_EQ(Wado::writeFile(*converted, QString::fromLatin1(c.target), bytes, error), Wado::WriteResult::Written)
            << error.toStdString();
        DcmFileFormat back;
        ASSERT_TRUE(readBack(bytes, back));
        EXPECT_EQ(metaSyntax(back), QString::fromLatin1(c.target));
        DcmDataset* answer = back.getDataset();
        Uint16 bitsStored = 0, representation = 0;
        answer->findAndGetUint16(DCM_BitsStored, bitsStored);
        answer->findAndGetUint16(DCM_PixelRepresentation, representation);
        EXPECT_EQ(bitsStored, c.bitsStored);
        OFString lossy, method, uid;
        answer->findAndGetOFString(DCM_LossyImageCompression, lossy);
        answer->findAndGetOFString(DCM_LossyImageCompressionMethod, method);
        answer->findAndGetOFString(DCM_SOPInstanceUID, uid);
        // The answer must be marked lossy with the JPEG method name, keep the original SOP
        // instance UID and carry a derivation description.
        EXPECT_EQ(lossy, "01");
        EXPECT_EQ(method, "ISO_10918_1");
        EXPECT_EQ(QString::fromLatin1(uid.c_str()), image.sopInstanceUid);
        EXPECT_TRUE(answer->tagExists(DCM_DerivationDescription));
        // Without a rescale the values are the modality values.
        Float64 intercept = 0, slope = 1;
        // The defaults 0 and 1 stand when the answer has no rescale slope.
        if (answer->tagExists(DCM_RescaleSlope)) {
            answer->findAndGetFloat64(DCM_RescaleIntercept, intercept);
            answer->findAndGetFloat64(DCM_RescaleSlope, slope);
        }

        DcmElement* pixelData = nullptr;
        ASSERT_TRUE(answer->findAndGetElement(DCM_PixelData, pixelData).good());
        // Reads sample i in the answer's layout: bytes for 8-bit images, otherwise words taken as
        // signed when Pixel Representation is non-zero.
        const auto storedAt = [&](unsigned long i) -> double {
            if (c.bitsAllocated == 8) {
                Uint8* values = nullptr;
                pixelData->getUint8Array(values);
                return values[i];
            }
            Uint16* words = nullptr;
            pixelData->getUint16Array(words);
            return representation ? double(Sint16(words[i])) : double(words[i]);
        };
        double worst = 0;
        for (int r = 0; r < image.rows; ++r)
            for (int col = 0; col < image.columns; ++col) {
                // Stored value times slope plus intercept is compared with the ramp value plus the
                // offset, which is the modality value the stored image encoded.
                const double value = storedAt(static_cast<unsigned long>(r * image.columns + col)) * slope + intercept;
                worst = std::max(worst, std::abs(value - (original(r, col) + offset)));
            }
        // Lossy coding may move a modality value by at most 8.
        EXPECT_LE(worst, 8) << "the largest difference of a modality value";
        if (!image.isSigned) {
            // Unsigned samples keep their stored values: no rescale moved them.
            EXPECT_EQ(intercept, offset);
            EXPECT_EQ(slope, 1);
        }
    }
}

TEST_F(ConvertObjectTest, SameSyntaxPassesAndMissingFileFails)
{
    QSharedPointer<DicomObject> object = storedImage(dir.path(), wanted, EXS_LittleEndianExplicit);
    ASSERT_TRUE(object);
    // Asking for the syntax the file is stored in gives back the data set still in that stored
    // representation.
    QSharedPointer<DcmFileFormat> same = Wado::convertInstance(object, QStringLiteral("1.2.840.10008.1.2.1"));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->getDataset()->getOriginalXfer(), EXS_LittleEndianExplicit);

    // With the file gone the record still names its path, and conversion must return a null
    // pointer.
    ASSERT_TRUE(QFile::remove(object->getFullPath()));
    EXPECT_FALSE(Wado::convertInstance(object, QStringLiteral("1.2.840.10008.1.2.4.90")));
}

TEST_F(ConvertObjectTest, ObjectWithoutPixelDataConvertsToAnySyntax)
{
    // The record only describes the object; the file at its path is written below.
    QSharedPointer<DicomObject> object =
        instanceRecord(dir.path(), QStringLiteral("1.2.826.0.1.3680043.9.7001.79"), QStringLiteral("SR"));
    DcmFileFormat report;
    report.getDataset()->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.88.11");
    report.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7001.79");
    report.getDataset()->putAndInsertString(DCM_Modality, "SR");
    ASSERT_TRUE(writeImage(object->getFullPath(), wanted)); // creates the folders
    // The report, which has no pixel data, overwrites the image just written at the same path.
    ASSERT_TRUE(report.saveFile(object->getFullPath().toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
    // A lossy JPEG target is accepted for an object with no pixel data, and writing it still
    // succeeds.
    QSharedPointer<DcmFileFormat> converted = Wado::convertInstance(object, QStringLiteral("1.2.840.10008.1.2.4.50"));
    ASSERT_TRUE(converted);
    QByteArray bytes;
    QString error;
    EXPECT_EQ(Wado::writeFile(*converted, QStringLiteral("1.2.840.10008.1.2.4.50"), bytes, error),
              Wado::WriteResult::Written);
}

// A stored big endian dose with 32-bit samples in OW comes out of WADO-RS in
// the default syntax with the same sample values (the words of each sample
// came out swapped: 0x00130EE8 read as 0x0EE80013).
TEST_F(ConvertObjectTest, BigEndianWideSamplesKeepTheirValues)
{
    QSharedPointer<DicomObject> object =
        instanceRecord(dir.path(), QStringLiteral("1.2.826.0.1.3680043.9.7001.81.1"), QStringLiteral("RTDOSE"));
    ASSERT_TRUE(writeImage(object->getFullPath(), wanted)); // creates the folders
    DcmFileFormat dose;
    // The samples are 32 bits wide and saved big endian, so the conversion to the little endian
    // default has to reorder the bytes of each sample.
    WideSamples::fill(*dose.getDataset(), 32, EXS_BigEndianExplicit);
    ASSERT_TRUE(dose.saveFile(object->getFullPath().toLocal8Bit().constData(), EXS_BigEndianExplicit).good());

    QSharedPointer<DcmFileFormat> converted = Wado::convertInstance(object, QStringLiteral("1.2.840.10008.1.2.1"));
    ASSERT_TRUE(converted);
    QByteArray bytes;
    QString error;
    ASSERT_EQ(Wado::writeFile(*converted, QStringLiteral("1.2.840.10008.1.2.1"), bytes, error),
              Wado::WriteResult::Written);
    // WideSamples::pixelBytes reads from a path, so the answer bytes are first saved to a file.
    const QString written = dir.filePath(QStringLiteral("answer.dcm"));
    QFile answer(written);
    ASSERT_TRUE(answer.open(QIODevice::WriteOnly) && answer.write(bytes) == bytes.size());
    answer.close();
    // Decoding the written pixels as little endian must give back exactly the samples that were
    // filled.
    EXPECT_EQ(WideSamples::decoded(WideSamples::pixelBytes(written, 32), 32, EBO_LittleEndian),
              WideSamples::samples(32));
}

TEST(TransferSyntaxChoice, DefaultStarOfferedAndUnavailable)
{
    struct Case
    {
        // The syntax string as asked, the choice expected, and the UID that must be left in the
        // out parameter.
        const char* asked;
        Wado::SyntaxChoice choice;
        const char* uid;
    };
    const Case cases[] = {
        // Without a parameter DICOMweb means Explicit VR Little Endian.
        {"", Wado::SyntaxChoice::Convert, "1.2.840.10008.1.2.1"},
        {"*", Wado::SyntaxChoice::Stored, ""},
        {"1.2.840.10008.1.2.4.90", Wado::SyntaxChoice::Convert, "1.2.840.10008.1.2.4.90"},
        {"1.2.840.10008.1.2", Wado::SyntaxChoice::Convert, "1.2.840.10008.1.2"},
        {"1.2.840.10008.1.2.4.51", Wado::SyntaxChoice::Convert, "1.2.840.10008.1.2.4.51"},
        // Known to the toolkit but not written here, and unknown: never
        // replaced by another syntax.
        {"1.2.840.10008.1.2.4.100", Wado::SyntaxChoice::Unavailable, "1.2.840.10008.1.2.4.100"},
        {"1.2.3.4.5.6", Wado::SyntaxChoice::Unavailable, "1.2.3.4.5.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // uid starts with leftover text, so each case proves it is overwritten, including the *
        // case where it is cleared to empty.
        QString uid = QStringLiteral("left over");
        EXPECT_EQ(Wado::settleTransferSyntax(QString::fromLatin1(c.asked), uid), c.choice);
        EXPECT_EQ(uid, QString::fromLatin1(c.uid));
    }
}

} // namespace
