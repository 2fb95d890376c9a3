/*
 * These tests check the JPEG 2000 decoder that is registered with DCMTK. Images are built with the
 * J2KTestImages helpers (a native image, per-frame codestreams from opj_compress, and
 * encapsulation into fragments with or without an offset table). They are decoded frame by frame
 * through getUncompressedFrame and as a whole through chooseRepresentation, and compared with the
 * source pixels. decodeDirectly calls DJ2KDecoder::decode itself so tests can check the exact
 * condition returned for mismatched attributes, corrupt data, colour models and sign conflicts.
 * External tools and pydicom's test files are used where installed; tests skip when a tool cannot
 * produce its input.
 */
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

// name becomes the test-name suffix. fragmentsPerFrame is how many fragments each frame's
// codestream is split into, and offsetTable says whether the Basic Offset Table is filled.
struct DecodeCase
{
    const char* name;
    ImageLayout layout;
    int fragmentsPerFrame;
    bool offsetTable;
};

// A one-sample layout; any field not set here keeps ImageLayout's default.
ImageLayout grey(Uint16 allocated, Uint16 stored, bool isSigned = false, int frames = 1)
{
    ImageLayout s;
    s.bitsAllocated = allocated;
    s.bitsStored = stored;
    s.isSigned = isSigned;
    s.frames = frames;
    return s;
}

// A three-sample RGB layout with Bits Stored equal to Bits Allocated. planar 0 interleaves the
// samples of each pixel, and 1 stores each colour as a separate plane.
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

// Returns the fragment sequence stored under the lossless JPEG 2000 syntax, or null when there is
// no pixel data or no such representation.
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
    // The stack holds the dataset with the pixel element on top, the path the decoder is given to
    // reach the image attributes. out is overwritten only when decoding succeeds.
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

// Each frame is compressed separately, and an empty codestream is flagged without stopping the
// test. All codestreams are then encapsulated with the requested number of fragments per frame and
// offset table choice.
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
    // The codecs are registered before each case so that DcmPixelData can find a decoder for the
    // encapsulated syntax.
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
    // Frames lie one after another in the source buffer, so each holds an equal share.
    const int frameBytes = pixels.size() / c.layout.frames;
    // startFragment is both read and written: each getUncompressedFrame call leaves it at the next
    // frame's first fragment, so the loop carries it from frame to frame.
    Uint32 startFragment = 0;
    for (int f = 0; f < c.layout.frames; ++f) {
        QByteArray frame(frameBytes, '\0');
        OFString colourModel;
        // Resetting at frame 2 makes the decoder find that frame again. It is done only where the
        // frame can be found without the carried position: through the table, or where each frame
        // is one item.
        if (f == 2 && (c.offsetTable || c.fragmentsPerFrame == 1))
            startFragment = 0; // found afresh, through the offset table or the codestream search
        OFCondition result =
            pixelData->getUncompressedFrame(ds, Uint32(f), startFragment, frame.data(), Uint32(frameBytes), colourModel);
        ASSERT_TRUE(result.good()) << c.name << " frame " << f << ": " << result.text();
        EXPECT_EQ(frame, pixels.mid(f * frameBytes, frameBytes)) << c.name << " frame " << f;
        // The colour model reported for each frame must be the layout's photometric
        // interpretation.
        EXPECT_EQ(colourModel, OFString(c.layout.photometric.toLatin1().constData()));
    }

    // The whole image through the codec list.
    ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << c.name;
    EXPECT_EQ(nativePixels(ds), pixels) << c.name;
}

// The cases cover 8, 12 and 16 bits, signed samples, 8 bits stored in 16 allocated, interleaved
// and planar RGB at both depths, one frame split into three fragments, ten single-item frames, and
// multi-frame images split into fragments with and without an offset table.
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
    // Four frames in three fragments each, with the offset table filled but the third constructor
    // argument set to true. All frames must still decode to the source pixels.
    const DJ2KCodecParameter ignoreTable(EJ2KUC_never, EJ2KPC_restore, true);
    ASSERT_TRUE(decodeDirectly(file->getDataset(), ignoreTable, out).good());
    EXPECT_EQ(out, pixels);
}

// Ten frames are encoded but Number of Frames is raised to 12. Decoding yields exactly the ten
// frames' pixels and rewrites the attribute to "10".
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
    // For a single-frame image the decoder leaves Number of Frames absent after decoding.
    auto one = encapsulatedImage(single, makePixels(single), 1, false);
    ASSERT_TRUE(decodeDirectly(one->getDataset(), DJ2KCodecParameter(EJ2KUC_never, EJ2KPC_restore, false), out).good());
    EXPECT_FALSE(one->getDataset()->tagExists(DCM_NumberOfFrames));
}

// Each section breaks one thing and restores the previous one, so each expected condition has a
// single cause.
TEST(J2KDecoder, RefusesImagesThatDoNotMatchTheDataset)
{
    const DJ2KCodecParameter parameter(EJ2KUC_never, EJ2KPC_restore, false);
    QByteArray out;

    // Codestream one column narrower than Columns.
    ImageLayout narrow = grey(8, 8);
    // The codestream is encoded one column narrower than the Columns the dataset declares.
    narrow.columns = 47;
    const QByteArray narrowPixels = makePixels(narrow);
    ImageLayout declared = grey(8, 8);
    auto file = makeNativeImage(declared, makePixels(declared));
    encapsulate(file->getDataset(), {opjCompress(narrow, narrowPixels, 0)}, 1, false, EXS_JPEG2000LosslessOnly);
    EXPECT_EQ(decodeDirectly(file->getDataset(), parameter, out), EC_J2KImageDataMismatch);

    // Component count differs from Samples per Pixel.
    ImageLayout rgb = colour(8, 0);
    // A three-component codestream goes into a dataset that declares one sample per pixel.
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
    // remove hands back the detached element, which the caller deletes.
    delete ds->remove(DCM_Rows);
    EXPECT_EQ(decodeDirectly(ds, parameter, out), EC_TagNotFound);

    // Garbage instead of a codestream.
    auto garbage = makeNativeImage(declared, makePixels(declared));
    // Sixty-four bytes that are not a codestream give EC_CorruptedData, not a mismatch.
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
    // The raw input keeps the first component at full size, rows times columns bytes, and appends
    // rows times columns over two bytes of one constant value for the two subsampled components
    // together.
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

namespace {

// photometric is written into the dataset, and arguments are passed to opj_compress. jp2File wraps
// the codestream in a JP2 file. lossless picks the transfer syntax and whether pixels are compared
// exactly or by PSNR.
struct ColourTransformCase
{
    const char* name;
    const char* photometric;
    QStringList arguments;
    bool jp2File;
    bool lossless;
};

} // namespace

class J2KColourTransforms : public ::testing::TestWithParam<ColourTransformCase>
{
protected:
    void SetUp() override { registerJ2KCodecs(); }
};

// Every colour coding a JPEG 2000 image may carry decodes to RGB samples,
// and the decoded image says RGB, whole-image and frame by frame.
TEST_P(J2KColourTransforms, DecodeToRgb)
{
    const ColourTransformCase& c = GetParam();
    ImageLayout layout = colour(8, 0);
    layout.photometric = c.photometric;
    const QByteArray pixels = makePixels(layout);
    auto file = makeNativeImage(layout, pixels);
    const QByteArray codestream = opjCompress(layout, pixels, 0, c.arguments, c.jp2File);
    ASSERT_FALSE(codestream.isEmpty());
    // Lossy cases use EXS_JPEG2000, so the decoder is reached for that syntax as well.
    encapsulate(file->getDataset(), {codestream}, 1, false,
                c.lossless ? EXS_JPEG2000LosslessOnly : EXS_JPEG2000);
    DcmDataset* ds = file->getDataset();

    DcmElement* e = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, e).good());
    QByteArray frame(pixels.size(), '\0');
    Uint32 startFragment = 0;
    OFString colourModel;
    ASSERT_TRUE(static_cast<DcmPixelData*>(e)
                    ->getUncompressedFrame(ds, 0, startFragment, frame.data(), Uint32(frame.size()), colourModel)
                    .good());
    // Whatever model the dataset declares, the frame decode reports RGB.
    EXPECT_EQ(colourModel, "RGB");

    ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    const QByteArray decoded = nativePixels(ds);
    // The whole-image decode must agree byte for byte with the frame decode.
    EXPECT_EQ(decoded, frame);
    if (c.lossless)
        EXPECT_EQ(decoded, pixels);
    else
        EXPECT_GT(psnr(decoded, pixels, 1, 8), 35.0);
    OFString photometric;
    ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    // The dataset's Photometric Interpretation is rewritten to RGB after decoding.
    EXPECT_EQ(photometric, "RGB");
}

// The cases are RGB with and without the multi-component transform (-mct 1 or 0), YBR_RCT with
// opj_compress's default reversible coding, and YBR_ICT with -I for the irreversible wavelet and
// -r 4 as the compression ratio, each also wrapped in a JP2 file.
INSTANTIATE_TEST_SUITE_P(
    Cases, J2KColourTransforms,
    ::testing::Values(ColourTransformCase{"rgbWithComponentTransform", "RGB", {"-mct", "1"}, false, true},
                      ColourTransformCase{"rgbWithoutComponentTransform", "RGB", {"-mct", "0"}, false, true},
                      ColourTransformCase{"ybrRct", "YBR_RCT", {}, false, true},
                      ColourTransformCase{"ybrIct", "YBR_ICT", {"-I", "-r", "4"}, false, false},
                      ColourTransformCase{"ybrRctInJp2File", "YBR_RCT", {}, true, true},
                      ColourTransformCase{"ybrIctInJp2File", "YBR_ICT", {"-I", "-r", "4"}, true, false}),
    [](const ::testing::TestParamInfo<ColourTransformCase>& info) { return std::string(info.param.name); });

// YBR_RCT names the reversible transform: a codestream that does not apply
// it holds samples that neither RGB nor any other model describes.
TEST(J2KDecoder, TransformModelWithoutTheTransformIsRefused)
{
    registerJ2KCodecs();
    ImageLayout layout = colour(8, 0);
    layout.photometric = "YBR_RCT";
    const QByteArray pixels = makePixels(layout);
    auto file = makeNativeImage(layout, pixels);
    // -mct 0 leaves the components untransformed while the dataset claims YBR_RCT.
    encapsulate(file->getDataset(), {opjCompress(layout, pixels, 0, {"-mct", "0"})}, 1, false,
                EXS_JPEG2000LosslessOnly);
    QByteArray out;
    EXPECT_EQ(decodeDirectly(file->getDataset(), DJ2KCodecParameter(EJ2KUC_never, EJ2KPC_restore, false), out),
              EC_J2KImageDataMismatch);
}

namespace {

// The test that uses this directory skips when its files are missing.
const char* const kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// Pixels and photometric interpretation of `path` decoded by gdcmconv.
bool decodeWithGdcm(const QString& path, const QString& output, QByteArray& pixels, OFString& photometric)
{
    // gdcmconv's decoding is the reference. The call returns false on a 60-second timeout, a
    // non-zero exit, an output that will not load, or empty pixels. photometric keeps its previous
    // value if the attribute is absent.
    QProcess p;
    p.start("gdcmconv", {"--raw", path, output});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    DcmFileFormat raw;
    if (raw.loadFile(output.toLocal8Bit().constData()).bad())
        return false;
    raw.getDataset()->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    pixels = nativePixels(raw.getDataset());
    return !pixels.isEmpty();
}

} // namespace

// Colour files written by another toolkit decode to what that toolkit
// decodes them to: a JP2 file with YBR_RCT from pydicom's test files, and
// a GDCM codestream of RGB with the reversible transform.
TEST(J2KDecoder, ColourFilesOfAnotherToolkitMatchItsDecoding)
{
    registerToolkitCodecs();
    registerJ2KCodecs();
    const QString rle = QString(kPydicomFiles) + "SC_rgb_rle.dcm";
    const QString jp2 = QString(kPydicomFiles) + "GDCMJ2K_TextGBR.dcm";
    if (!QFile::exists(rle) || !QFile::exists(jp2))
        GTEST_SKIP() << "python3-pydicom's test files are not installed";
    QTemporaryDir dir;
    QProcess p;
    // GDCM re-encodes pydicom's RGB RLE file as JPEG 2000, giving the codestream the comment above
    // describes.
    p.start("gdcmconv", {"--j2k", rle, dir.filePath("gdcm-j2k.dcm")});
    ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << p.readAllStandardError().constData();

    // For both files, the pixels and Photometric Interpretation must match GDCM's decoding and the
    // model must be RGB.
    for (const QString& path : {dir.filePath("gdcm-j2k.dcm"), jp2}) {
        QByteArray expected;
        OFString expectedModel;
        ASSERT_TRUE(decodeWithGdcm(path, dir.filePath("raw.dcm"), expected, expectedModel)) << path.toStdString();
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good());
        DcmDataset* ds = file.getDataset();
        ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << path.toStdString();
        EXPECT_EQ(nativePixels(ds), expected) << path.toStdString();
        OFString photometric;
        ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        EXPECT_EQ(photometric, expectedModel) << path.toStdString();
        EXPECT_EQ(photometric, "RGB") << path.toStdString();
    }
}

// A codestream whose sign contradicts Pixel Representation: the data set
// governs. Each sample keeps the bits the codestream holds and is read with
// the data set's sign, so an unsigned 13-bit 6192 in a signed image is -2000
// (as pydicom decodes it) and a signed -2000 in an unsigned image is 6192.
TEST(J2KDecoder, PixelRepresentationGovernsAMismatchedCodestreamSign)
{
    registerJ2KCodecs();
    for (bool codestreamSigned : {false, true}) {
        SCOPED_TRACE(codestreamSigned ? "signed codestream, unsigned image" : "unsigned codestream, signed image");
        const ImageLayout layout = grey(16, 13, codestreamSigned);
        // Samples over the whole 13-bit range, either sign.
        QByteArray pixels;
        for (int k = 0; k < int(layout.rows) * layout.columns; ++k) {
            // The multiplier 97 spreads the values over 0..8191, shifted to -4096..4095 for a
            // signed codestream; for example k = 100 gives 9700 % 8192 = 1508. Each sample is
            // written low byte first.
            const int value = (k * 97) % 8192 - (codestreamSigned ? 4096 : 0);
            pixels.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
        }
        auto file = encapsulatedImage(layout, pixels, 1, false);
        DcmDataset* ds = file->getDataset();
        // Pixel Representation is set opposite to the codestream: 0 (unsigned) for a signed
        // codestream, 1 (signed) for an unsigned one.
        ASSERT_TRUE(ds->putAndInsertUint16(DCM_PixelRepresentation, codestreamSigned ? 0 : 1).good());

        ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        const QByteArray decoded = nativePixels(ds);
        ASSERT_EQ(decoded.size(), pixels.size());
        int reinterpreted = 0;
        for (int k = 0; k + 1 < pixels.size(); k += 2) {
            // The source value is read back from its two bytes as a 16-bit signed number, so a
            // signed sample such as -1 comes back negative.
            const int stored = Sint16(Uint8(pixels[k]) | Uint8(pixels[k + 1]) << 8);
            int expected = stored;
            // An unsigned 13-bit value with the top bit set is read as negative: 4096 becomes
            // -4096.
            if (!codestreamSigned && stored >= 4096)
                expected = stored - 8192;
            // A negative signed value is read as its unsigned 13-bit pattern: -1 becomes 8191.
            if (codestreamSigned && stored < 0)
                expected = stored + 8192;
            reinterpreted += expected != stored;
            // The decoded bytes are read with the dataset's sign: unsigned when the codestream was
            // signed, and signed otherwise.
            const int got = codestreamSigned ? int(Uint16(Uint8(decoded[k]) | Uint8(decoded[k + 1]) << 8))
                                             : int(Sint16(Uint8(decoded[k]) | Uint8(decoded[k + 1]) << 8));
            ASSERT_EQ(got, expected) << "sample " << k / 2;
        }
        // Over a thousand samples must differ between the two readings, so a decoder that ignored
        // the sign could not pass on values that read the same either way.
        EXPECT_GT(reinterpreted, 1000);
    }
}
