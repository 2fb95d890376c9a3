#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/DJ2KErrors.h"

#include "J2KTestImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace J2KTestImages;

namespace {

struct DecodeCase
{
    const char* name;
    ImageLayout layout;
    int fragmentsPerFrame;
    bool offsetTable;
};

ImageLayout grey(Uint16 allocated, Uint16 stored, bool isSigned = false, int frames = 1)
{
    ImageLayout s;
    s.bitsAllocated = allocated;
    s.bitsStored = stored;
    s.isSigned = isSigned;
    s.frames = frames;
    return s;
}

ImageLayout colour(Uint16 allocated, Uint16 planar, int frames = 1)
{
    ImageLayout s;
    s.samplesPerPixel = 3;
    s.photometric = "RGB";
    s.bitsAllocated = allocated;
    s.bitsStored = allocated;
    s.planarConfiguration = planar;
    s.frames = frames;
    return s;
}

DcmPixelSequence* pixelSequence(DcmDataset* ds)
{
    DcmElement* e = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, e).bad())
        return nullptr;
    DcmPixelSequence* seq = nullptr;
    if (static_cast<DcmPixelData*>(e)->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq).bad())
        return nullptr;
    return seq;
}

// Runs the decoder directly, so the test sees its own condition.
OFCondition decodeDirectly(DcmDataset* ds, const DJ2KCodecParameter& parameter, QByteArray& out)
{
    DcmElement* e = nullptr;
    ds->findAndGetElement(DCM_PixelData, e);
    DcmStack stack;
    stack.push(ds);
    stack.push(e);
    DcmPolymorphOBOW native(DCM_PixelData);
    OFBool removeOld = OFFalse;
    const DJ2KDecoder decoder;
    OFCondition result = decoder.decode(nullptr, pixelSequence(ds), native, &parameter, stack, removeOld);
    if (result.good()) {
        Uint8* bytes = nullptr;
        native.getUint8Array(bytes);
        out = QByteArray(reinterpret_cast<const char*>(bytes), int(native.getLength()));
    }
    return result;
}

std::unique_ptr<DcmFileFormat> encapsulatedImage(const ImageLayout& layout, const QByteArray& pixels, int fragments,
                                                 bool offsetTable)
{
    auto file = makeNativeImage(layout, pixels);
    std::vector<QByteArray> codestreams;
    for (int f = 0; f < layout.frames; ++f) {
        codestreams.push_back(opjCompress(layout, pixels, f));
        EXPECT_FALSE(codestreams.back().isEmpty());
    }
    encapsulate(file->getDataset(), codestreams, fragments, offsetTable, EXS_JPEG2000LosslessOnly);
    return file;
}

} // namespace

class J2KDecodeIndependentCodestreams : public ::testing::TestWithParam<DecodeCase>
{
protected:
    void SetUp() override { registerJ2KCodecs(); }
};

// Codestreams made by OpenJPEG's command-line encoder decode to exactly the
// pixels they were made from, whole-image and frame by frame.
TEST_P(J2KDecodeIndependentCodestreams, PixelsMatchTheOriginal)
{
    const DecodeCase& c = GetParam();
    const QByteArray pixels = makePixels(c.layout);
    auto file = encapsulatedImage(c.layout, pixels, c.fragmentsPerFrame, c.offsetTable);
    DcmDataset* ds = file->getDataset();

    // Frame by frame, as the image classes read it.
    DcmElement* e = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, e).good());
    auto* pixelData = static_cast<DcmPixelData*>(e);
    const int frameBytes = pixels.size() / c.layout.frames;
    Uint32 startFragment = 0;
    for (int f = 0; f < c.layout.frames; ++f) {
        QByteArray frame(frameBytes, '\0');
        OFString colourModel;
        if (f == 2 && (c.offsetTable || c.fragmentsPerFrame == 1))
            startFragment = 0; // found afresh, through the offset table or the codestream search
        OFCondition result =
            pixelData->getUncompressedFrame(ds, Uint32(f), startFragment, frame.data(), Uint32(frameBytes), colourModel);
        ASSERT_TRUE(result.good()) << c.name << " frame " << f << ": " << result.text();
        EXPECT_EQ(frame, pixels.mid(f * frameBytes, frameBytes)) << c.name << " frame " << f;
        EXPECT_EQ(colourModel, OFString(c.layout.photometric.toLatin1().constData()));
    }

    // The whole image through the codec list.
    ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << c.name;
    EXPECT_EQ(nativePixels(ds), pixels) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, J2KDecodeIndependentCodestreams,
    ::testing::Values(DecodeCase{"grey8", grey(8, 8), 1, false}, DecodeCase{"grey12", grey(16, 12), 1, false},
                      DecodeCase{"grey16signed", grey(16, 16, true), 1, false},
                      DecodeCase{"grey8in16", grey(16, 8), 1, false},
                      DecodeCase{"rgb8", colour(8, 0), 1, false}, DecodeCase{"rgb8planar", colour(8, 1), 1, false},
                      DecodeCase{"rgb16", colour(16, 0), 1, false},
                      DecodeCase{"rgb16planar", colour(16, 1), 1, false},
                      DecodeCase{"splitSingleFrame", grey(8, 8), 3, false},
                      DecodeCase{"tenFramesOneItemEach", grey(16, 12, false, 10), 1, false},
                      DecodeCase{"fragmentsWithOffsetTable", grey(8, 8, false, 4), 3, true},
                      DecodeCase{"fragmentsWithoutOffsetTable", grey(16, 16, false, 4), 3, false},
                      DecodeCase{"rgbFramesFragmentsWithTable", colour(8, 0, 3), 2, true}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(J2KDecoder, IgnoringTheOffsetTableFallsBackToTheCodestreamSearch)
{
    const ImageLayout layout = grey(8, 8, false, 4);
    const QByteArray pixels = makePixels(layout);
    auto file = encapsulatedImage(layout, pixels, 3, true);
    QByteArray out;
    const DJ2KCodecParameter ignoreTable(EJ2KUC_never, EJ2KPC_restore, true);
    ASSERT_TRUE(decodeDirectly(file->getDataset(), ignoreTable, out).good());
    EXPECT_EQ(out, pixels);
}

TEST(J2KDecoder, FrameCountBeyondTheItemsIsCorrectedAndWrittenBack)
{
    ImageLayout layout = grey(8, 8, false, 10);
    const QByteArray pixels = makePixels(layout);
    auto file = encapsulatedImage(layout, pixels, 1, false);
    DcmDataset* ds = file->getDataset();
    ds->putAndInsertString(DCM_NumberOfFrames, "12");
    QByteArray out;
    ASSERT_TRUE(decodeDirectly(ds, DJ2KCodecParameter(EJ2KUC_never, EJ2KPC_restore, false), out).good());
    EXPECT_EQ(out, pixels);
    OFString frames;
    ds->findAndGetOFString(DCM_NumberOfFrames, frames);
    EXPECT_EQ(frames, "10");

    // A single-frame image without Number of Frames keeps it absent.
    ImageLayout single = grey(8, 8);
    auto one = encapsulatedImage(single, makePixels(single), 1, false);
    ASSERT_TRUE(decodeDirectly(one->getDataset(), DJ2KCodecParameter(EJ2KUC_never, EJ2KPC_restore, false), out).good());
    EXPECT_FALSE(one->getDataset()->tagExists(DCM_NumberOfFrames));
}

TEST(J2KDecoder, RefusesImagesThatDoNotMatchTheDataset)
{
    const DJ2KCodecParameter parameter(EJ2KUC_never, EJ2KPC_restore, false);
    QByteArray out;

    // Codestream one column narrower than Columns.
    ImageLayout narrow = grey(8, 8);
    narrow.columns = 47;
    const QByteArray narrowPixels = makePixels(narrow);
    ImageLayout declared = grey(8, 8);
    auto file = makeNativeImage(declared, makePixels(declared));
    encapsulate(file->getDataset(), {opjCompress(narrow, narrowPixels, 0)}, 1, false, EXS_JPEG2000LosslessOnly);
    EXPECT_EQ(decodeDirectly(file->getDataset(), parameter, out), EC_J2KImageDataMismatch);

    // Component count differs from Samples per Pixel.
    ImageLayout rgb = colour(8, 0);
    auto greyFile = makeNativeImage(declared, makePixels(declared));
    encapsulate(greyFile->getDataset(), {opjCompress(rgb, makePixels(rgb), 0)}, 1, false, EXS_JPEG2000LosslessOnly);
    EXPECT_EQ(decodeDirectly(greyFile->getDataset(), parameter, out), EC_J2KImageDataMismatch);

    // Bits Stored outside 1..16, Samples per Pixel 2, a missing attribute.
    auto good = encapsulatedImage(declared, makePixels(declared), 1, false);
    DcmDataset* ds = good->getDataset();
    ds->putAndInsertUint16(DCM_BitsStored, 17);
    EXPECT_EQ(decodeDirectly(ds, parameter, out), EC_J2KUnsupportedBitDepth);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 2);
    EXPECT_EQ(decodeDirectly(ds, parameter, out), EC_InvalidTag);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    delete ds->remove(DCM_Rows);
    EXPECT_EQ(decodeDirectly(ds, parameter, out), EC_TagNotFound);

    // Garbage instead of a codestream.
    auto garbage = makeNativeImage(declared, makePixels(declared));
    encapsulate(garbage->getDataset(), {QByteArray(64, 'x')}, 1, false, EXS_JPEG2000LosslessOnly);
    EXPECT_EQ(decodeDirectly(garbage->getDataset(), parameter, out), EC_CorruptedData);
}

TEST(J2KDecoder, SubsampledComponentIsRefusedInsteadOfReadPastItsEnd)
{
    ImageLayout rgb = colour(8, 0);
    const QByteArray pixels = makePixels(rgb);
    auto file = makeNativeImage(rgb, pixels);
    // Components 1 and 2 at half resolution hold a quarter of the samples.
    QTemporaryDir dir;
    const QByteArray raw = frameForRawInput(rgb, pixels, 0);
    QByteArray subsampled = raw.left(rgb.rows * rgb.columns);
    subsampled.append(QByteArray(rgb.rows * rgb.columns / 2, '\x40'));
    QFile in(dir.filePath("f.raw"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(subsampled);
    in.close();
    QProcess p;
    p.start("opj_compress", {"-i", dir.filePath("f.raw"), "-o", dir.filePath("f.j2k"), "-F",
                             QString("%1,%2,3,8,u@1x1:2x2:2x2").arg(rgb.columns).arg(rgb.rows)});
    ASSERT_TRUE(p.waitForFinished(60000));
    QFile out(dir.filePath("f.j2k"));
    if (!out.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "opj_compress cannot make subsampled codestreams: " << p.readAllStandardError().constData();
    encapsulate(file->getDataset(), {out.readAll()}, 1, false, EXS_JPEG2000LosslessOnly);
    QByteArray decoded;
    EXPECT_EQ(decodeDirectly(file->getDataset(), DJ2KCodecParameter(EJ2KUC_never, EJ2KPC_restore, false), decoded),
              EC_J2KImageDataMismatch);
}
