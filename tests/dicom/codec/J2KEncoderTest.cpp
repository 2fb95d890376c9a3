/*
 * Tests a JPEG 2000 encoder that is registered as a set of DCMTK codecs. Each test builds a native
 * image from an ImageLayout with the J2KTestImages helpers and converts it with
 * chooseRepresentation. It then checks the encapsulated fragments, the attributes the encoder
 * writes, and the decoded pixels. Some checks compare against OpenJPEG's own tools, so
 * opj_decompress must be runnable from the test's environment. Tests that change the codec
 * registration call cleanup before registering again, and put the default registration back
 * afterwards. PlaneEncoder and RawEncoder only re-export protected DJ2KEncoderBase members, so the
 * tests can call the stored-value and raw coding paths directly.
 */
#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KDecoderRegistration.h"
#include "dicom/codec/DJ2KEncoderRegistration.h"
#include "dicom/codec/DJ2KErrors.h"
#include "dicom/codec/DJ2KLosslessEncoder.h"
#include "dicom/codec/DJ2KNearLosslessEncoder.h"
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include "J2KTestImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>

using namespace J2KTestImages;

namespace {

// One parameterised case. The name becomes the test-name suffix and tags failure messages, so it
// must stay a valid gtest name.
struct EncodeCase
{
    const char* name;
    ImageLayout layout;
};

// Builds a layout from the few values the cases vary. For example, image(3, 8, 8) gives RGB with
// planar 0, and image(1, 16, 12, true) gives signed MONOCHROME2. An explicit photometric always
// wins over the default.
ImageLayout image(Uint16 spp, Uint16 allocated, Uint16 stored, bool isSigned = false, int frames = 1,
                const char* photometric = nullptr, Uint16 planar = 0)
{
    ImageLayout s;
    s.samplesPerPixel = spp;
    s.bitsAllocated = allocated;
    s.bitsStored = stored;
    s.isSigned = isSigned;
    s.frames = frames;
    s.planarConfiguration = planar;
    // Any sample count other than 3 falls back to MONOCHROME2, including counts that no case here
    // uses.
    s.photometric = photometric ? photometric : (spp == 3 ? "RGB" : "MONOCHROME2");
    return s;
}

// Saves in `xfer`, loads again and returns the loaded file: the encoded
// form is what reaches the disk, not the in-memory representation.
std::unique_ptr<DcmFileFormat> throughFile(DcmFileFormat& file, E_TransferSyntax xfer)
{
    // The directory and its file are removed when this function returns. That is why the data is
    // loaded fully into memory before returning, rather than read lazily from a deleted file.
    QTemporaryDir dir;
    const QString path = dir.filePath("x.dcm");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(file.saveFile(path.toLocal8Bit().constData(), xfer).good());
    auto loaded = std::make_unique<DcmFileFormat>();
    EXPECT_TRUE(loaded->loadFile(path.toLocal8Bit().constData()).good());
    loaded->loadAllDataIntoMemory();
    return loaded;
}

// Returns the pixel sequence only if the dataset's current representation is exactly xfer. A
// failed or skipped conversion gives nullptr, which the callers assert against.
DcmPixelSequence* encapsulated(DcmDataset* ds, E_TransferSyntax xfer)
{
    DcmElement* e = nullptr;
    ds->findAndGetElement(DCM_PixelData, e);
    auto* pixelData = static_cast<DcmPixelData*>(e);
    E_TransferSyntax current = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixelData->getCurrentRepresentationKey(current, parameter);
    DcmPixelSequence* seq = nullptr;
    if (current != xfer || pixelData->getEncapsulatedRepresentation(current, parameter, seq).bad())
        return nullptr;
    return seq;
}

// Returns every value of the attribute joined by backslashes, or an empty string when the
// attribute is absent. This is how the history tests see multi-valued ratios.
OFString text(DcmItem* ds, const DcmTagKey& key)
{
    OFString v;
    ds->findAndGetOFStringArray(key, v);
    return v;
}

// Compares decoded pixels with the original by value where the encoder is
// allowed to change the storage (8 significant bits in 16-bit words come
// back in 8-bit storage).
QByteArray significantSamples(const QByteArray& pixels, int bytesPerSample, int bitsStored, bool isSigned)
{
    QByteArray out;
    const int n = pixels.size() / bytesPerSample;
    for (int i = 0; i < n; ++i) {
        // Reads 16-bit samples as little-endian byte pairs, whatever the host order.
        int v = bytesPerSample == 1 ? Uint8(pixels[i]) : int(Uint8(pixels[2 * i]) | (Uint8(pixels[2 * i + 1]) << 8));
        // Drops bits above Bits Stored. For example, with 12 stored bits the word 0xF800 becomes
        // 0x800.
        v &= (1 << bitsStored) - 1;
        // Sign-extends from the top stored bit. Continuing the example, 0x800 has bit 11 set, and
        // 0x800 - 0x1000 gives -2048.
        if (isSigned && (v & (1 << (bitsStored - 1))))
            v -= (1 << bitsStored);
        // Each sample becomes four bytes of an int in host order. Both sides of a comparison are
        // built the same way, so the result is independent of the input storage width.
        out.append(reinterpret_cast<const char*>(&v), 4);
    }
    return out;
}

// The precision and signedness of the first component, from the SIZ marker
// segment at the start of the codestream; -1 when there is none.
int codestreamPrecision(DcmPixelItem* fragment, bool* isSigned)
{
    Uint8* bytes = nullptr;
    // Rejects missing or unreadable fragments before any byte is indexed.
    if (!fragment || fragment->getUint8Array(bytes).bad() || !bytes || fragment->getLength() < 42)
        return -1;
    // The fragment must start with the SOC marker followed directly by SIZ; otherwise there is no
    // SIZ to read.
    if (bytes[0] != 0xFF || bytes[1] != 0x4F || bytes[2] != 0xFF || bytes[3] != 0x51)
        return -1;
    // SOC, then SIZ: marker, Lsiz, Rsiz, eight 32-bit sizes, Csiz, then Ssiz.
    const Uint8 ssiz = bytes[2 + 2 + 2 + 2 + 32 + 2];
    *isSigned = (ssiz & 0x80) != 0;
    // The low seven bits of Ssiz hold precision minus one. For example, Ssiz 0x8B means signed
    // (top bit set) with precision 11 + 1 = 12.
    return (ssiz & 0x7F) + 1;
}

} // namespace

// Registers the codecs before each case, so every parameter starts from the default registration.
class J2KLosslessRoundTrip : public ::testing::TestWithParam<EncodeCase>
{
protected:
    void SetUp() override { registerJ2KCodecs(); }
};

TEST_P(J2KLosslessRoundTrip, DecodesBitExactAndKeepsTheInstance)
{
    const EncodeCase& c = GetParam();
    const QByteArray pixels = makePixels(c.layout);
    auto file = makeNativeImage(c.layout, pixels);
    DcmDataset* ds = file->getDataset();
    // Taken before encoding, so the reloaded file can be checked for the same instance UID.
    const OFString uid = text(ds, DCM_SOPInstanceUID);

    // The near-lossless tests below pass false as the second argument; true is used for every
    // lossless request here.
    const DJ2KRepresenatationParameter rp(0, true);
    ASSERT_TRUE(ds->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).good()) << c.name;
    // Every following check runs on the file as read back from disk, not on the dataset that was
    // encoded.
    auto loaded = throughFile(*file, EXS_JPEG2000LosslessOnly);
    DcmDataset* back = loaded->getDataset();
    EXPECT_EQ(loaded->getMetaInfo() ? text(loaded->getMetaInfo(), DCM_TransferSyntaxUID) : OFString(),
              UID_JPEG2000LosslessOnlyTransferSyntax);
    EXPECT_EQ(text(back, DCM_SOPInstanceUID), uid) << "UID creation 'never' keeps the instance";
    EXPECT_FALSE(back->tagExists(DCM_LossyImageCompression));

    DcmPixelSequence* seq = encapsulated(back, EXS_JPEG2000LosslessOnly);
    ASSERT_NE(seq, nullptr);
    // One Basic Offset Table item plus one fragment per frame. For example, 3 frames give 4 items.
    EXPECT_EQ(seq->card(), unsigned(c.layout.frames + 1)) << "offset table plus one fragment per frame";
    DcmPixelItem* table = nullptr;
    ASSERT_TRUE(seq->getItem(table, 0).good());
    // The offset table holds one 32-bit offset per frame, so 3 frames give 12 bytes.
    EXPECT_EQ(table->getLength(), Uint32(4 * c.layout.frames));
    // An independent decoder takes Bits Stored from the codestream.
    DcmPixelItem* first = nullptr;
    ASSERT_TRUE(seq->getItem(first, 1).good());
    bool isSigned = false;
    // Item 1 is the first frame's fragment. For the grey8in16 case the codestream must say 8, not
    // the 16 allocated bits.
    EXPECT_EQ(codestreamPrecision(first, &isSigned), int(c.layout.bitsStored)) << c.name;
    EXPECT_EQ(isSigned, c.layout.isSigned) << c.name;

    // Decoding back to native lets the pixels be compared with the originals.
    ASSERT_TRUE(back->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << c.name;
    const QByteArray decoded = nativePixels(back);
    Uint16 allocated = 0, stored = 0, highBit = 0;
    back->findAndGetUint16(DCM_BitsAllocated, allocated);
    back->findAndGetUint16(DCM_BitsStored, stored);
    back->findAndGetUint16(DCM_HighBit, highBit);
    EXPECT_EQ(stored, c.layout.bitsStored);
    EXPECT_EQ(highBit, c.layout.bitsStored - 1);
    // Only unsigned data kept at its allocated width is compared byte for byte. Signed data or
    // changed storage is compared by value, so only the stored bits of each sample, sign-extended,
    // must agree.
    if (allocated == c.layout.bitsAllocated && !c.layout.isSigned) {
        EXPECT_EQ(decoded, pixels) << c.name;
    } else {
        EXPECT_EQ(significantSamples(decoded, allocated > 8 ? 2 : 1, stored, c.layout.isSigned),
                  significantSamples(pixels, c.layout.bitsAllocated > 8 ? 2 : 1, c.layout.bitsStored, c.layout.isSigned))
            << c.name;
    }
}

// The lambda uses each case's name as its test name, giving names such as
// Cases/J2KLosslessRoundTrip.grey16.
INSTANTIATE_TEST_SUITE_P(
    Cases, J2KLosslessRoundTrip,
    ::testing::Values(EncodeCase{"grey8", image(1, 8, 8)}, EncodeCase{"ct12signed", image(1, 16, 12, true)},
                      EncodeCase{"grey16", image(1, 16, 16)}, EncodeCase{"grey8in16", image(1, 16, 8)},
                      EncodeCase{"rgb8", image(3, 8, 8)}, EncodeCase{"rgb8planar", image(3, 8, 8, false, 1, "RGB", 1)},
                      EncodeCase{"ybrFull", image(3, 8, 8, false, 1, "YBR_FULL")},
                      EncodeCase{"rgb16", image(3, 16, 16)}, EncodeCase{"multiFrame", image(1, 16, 12, false, 3)},
                      EncodeCase{"paletteRawPath", image(1, 8, 8, false, 1, "PALETTE COLOR")}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// Writes the first fragment as a bare codestream file and decodes it with opj_decompress. The
// output must equal the raw bytes the helper expects for frame 0.
TEST(J2KEncoder, OutputDecodesWithTheCommandLineDecoder)
{
    registerJ2KCodecs();
    const ImageLayout layout = image(1, 16, 12);
    const QByteArray pixels = makePixels(layout);
    auto file = makeNativeImage(layout, pixels);
    const DJ2KRepresenatationParameter rp(0, true);
    ASSERT_TRUE(file->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).good());
    DcmPixelSequence* seq = encapsulated(file->getDataset(), EXS_JPEG2000LosslessOnly);
    DcmPixelItem* item = nullptr;
    // Index 1 skips the offset table item.
    ASSERT_TRUE(seq->getItem(item, 1).good());
    Uint8* bytes = nullptr;
    item->getUint8Array(bytes);

    QTemporaryDir dir;
    QFile j2k(dir.filePath("f.j2k"));
    ASSERT_TRUE(j2k.open(QIODevice::WriteOnly));
    j2k.write(reinterpret_cast<const char*>(bytes), item->getLength());
    j2k.close();
    QProcess p;
    // The output file extension selects OpenJPEG's raw output format. The test waits up to 60
    // seconds for the process.
    p.start("opj_decompress", {"-i", dir.filePath("f.j2k"), "-o", dir.filePath("f.rawl")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QFile raw(dir.filePath("f.rawl"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), frameForRawInput(layout, pixels, 0));
}

TEST(J2KEncoder, NearLosslessMeetsItsTargetAndRecordsTheLossyCompression)
{
    registerJ2KCodecs();
    struct Case
    {
        ImageLayout layout;
        double target;
    };
    // An 8-bit image with target 50 and a 12-in-16-bit image with target 80. The loop runs both
    // through the same checks.
    for (const Case& c : {Case{image(1, 8, 8), 50.0}, Case{image(1, 16, 12), 80.0}}) {
        const QByteArray pixels = makePixels(c.layout);
        auto file = makeNativeImage(c.layout, pixels);
        DcmDataset* ds = file->getDataset();
        const OFString uid = text(ds, DCM_SOPInstanceUID);
        // A first argument of 0 shows up as "PSNR=0" in the derivation description checked below.
        const DJ2KRepresenatationParameter rp(0, false);
        ASSERT_TRUE(ds->chooseRepresentation(EXS_JPEG2000, &rp).good());
        auto loaded = throughFile(*file, EXS_JPEG2000);
        DcmDataset* back = loaded->getDataset();

        EXPECT_EQ(text(back, DCM_SOPInstanceUID), uid);
        // With no earlier compression history, each lossy attribute has a single value. The ratio
        // must therefore contain no backslash.
        EXPECT_EQ(text(back, DCM_LossyImageCompression), "01");
        EXPECT_EQ(text(back, DCM_LossyImageCompressionMethod), "ISO_15444_1");
        const OFString ratio = text(back, DCM_LossyImageCompressionRatio);
        EXPECT_FALSE(ratio.empty());
        EXPECT_EQ(ratio.find('\\'), OFString_npos);
        EXPECT_EQ(text(back, DCM_DerivationDescription),
                  OFString("near lossless JPEG-2000 compression, factor ") + ratio + " (PSNR=0)");
        // Only the first value of Image Type is checked.
        EXPECT_EQ(text(back, DCM_ImageType).substr(0, 7), "DERIVED");
        DcmItem* code = nullptr;
        ASSERT_TRUE(back->findAndGetSequenceItem(DCM_DerivationCodeSequence, code, 0).good());
        EXPECT_EQ(text(code, DCM_CodeValue), "113040");

        ASSERT_TRUE(back->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        const int bytesPerSample = c.layout.bitsAllocated > 8 ? 2 : 1;
        const int precision = c.layout.bitsStored; // samples are coded at their Bits Stored
        const double ours = psnr(nativePixels(back), pixels, bytesPerSample, precision);

        // OpenJPEG's fixed-quality allocation estimates the distortion, so the
        // target is approached, not guaranteed: the command-line encoder with
        // the same target and precision must give the same quality.
        ImageLayout reference = c.layout;
        reference.bitsStored = Uint16(precision);
        // The reference codestream comes from the helper with the same target, as the "-q" option,
        // and the same precision.
        const QByteArray codestream = opjCompress(reference, pixels, 0, {"-q", QString::number(c.target)});
        ASSERT_FALSE(codestream.isEmpty());
        auto refFile = makeNativeImage(reference, pixels);
        // Wrapping the reference codestream in a dataset makes both images decode through the same
        // registered decoder before their PSNR is measured.
        encapsulate(refFile->getDataset(), {codestream}, 1, false, EXS_JPEG2000);
        ASSERT_TRUE(refFile->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        const double theirs = psnr(nativePixels(refFile->getDataset()), pixels, bytesPerSample, precision);
        // The two encoders must agree to within 0.05 dB. The test also requires the result to be
        // no worse than 10 dB below the target, and not lossless.
        EXPECT_NEAR(ours, theirs, 0.05) << "target " << c.target;
        EXPECT_GT(ours, c.target - 10.0) << "target " << c.target;
        EXPECT_LT(ours, 1000.0) << "near-lossless coding is not lossless for this noisy image";
    }
}

// Checks that an earlier lossy history is extended rather than replaced.
TEST(J2KEncoder, LossyAttributesExtendEarlierCompressionHistory)
{
    registerJ2KCodecs();
    const ImageLayout layout = image(1, 8, 8);
    auto file = makeNativeImage(layout, makePixels(layout));
    DcmDataset* ds = file->getDataset();
    // An earlier ratio of "10", so the new ratio must be appended as a second value.
    ds->putAndInsertString(DCM_LossyImageCompressionRatio, "10");
    // 1100 characters already exceed the 1024-character limit of the description's ST value
    // representation, which forces truncation.
    const std::string old(1100, 'o');
    ds->putAndInsertString(DCM_DerivationDescription, old.c_str());
    // 60 must appear as "PSNR=60" in the new description.
    const DJ2KRepresenatationParameter rp(60, false);
    ASSERT_TRUE(ds->chooseRepresentation(EXS_JPEG2000, &rp).good());

    const OFString ratio = text(ds, DCM_LossyImageCompressionRatio);
    ASSERT_EQ(ratio.substr(0, 3), "10\\");
    // No earlier method existed, so the first value is empty and the new method becomes the second
    // value.
    EXPECT_EQ(text(ds, DCM_LossyImageCompressionMethod), "\\ISO_15444_1");
    const OFString description = text(ds, DCM_DerivationDescription);
    EXPECT_EQ(description.length(), 1024u);
    // The new text comes first, then the old description in brackets. The result is cut to 1024
    // characters, with "...]" in the last four positions.
    const OFString head = OFString("near lossless JPEG-2000 compression, factor ") + ratio.substr(3) + " (PSNR=60) [";
    EXPECT_EQ(description.substr(0, head.length()), head);
    EXPECT_EQ(description.substr(1020), "...]");
}

namespace {
// Re-exports the protected raw coding entry point so it can be called without a registered codec.
struct RawEncoder : DJ2KLosslessEncoder
{
    using DJ2KEncoderBase::losslessRawEncode;
};

// The byte offset of SPcod's code-block exponents in the first COD segment.
int codeBlockExponent(const QByteArray& codestream)
{
    // Skips the marker (2 bytes), Lcod (2), Scod (1), SGcod (4) and the decomposition-level count
    // (1), landing on the width exponent. That byte stores the exponent minus 2, so 32-wide blocks
    // give 3 and 64-wide blocks give 4.
    const int cod = codestream.indexOf(QByteArray("\xFF\x52", 2));
    return cod < 0 ? -1 : Uint8(codestream[cod + 10]);
}
} // namespace

TEST(J2KEncoder, RawPathChecksItsInputAndIsLossless)
{
    const RawEncoder encoder;
    const DJ2KRepresenatationParameter rp(0, true);
    const DJ2KCodecParameter cp(false, 64, 64, false, 0, true, EJ2KUC_never, false, EJ2KPC_restore, false);

    ImageLayout layout = image(1, 16, 16);
    const QByteArray pixels = makePixels(layout);
    auto file = makeNativeImage(layout, pixels);
    DcmPixelSequence* seq = nullptr;
    double ratio = 0;
    const auto* words = reinterpret_cast<const Uint16*>(pixels.constData());
    // The buffer is given as two bytes shorter than the pixel data. The call must fail with the
    // size error and leave seq null.
    EXPECT_EQ(encoder.losslessRawEncode(words, Uint32(pixels.size() - 2), file->getDataset(), &rp, seq, &cp, ratio),
              EC_J2KUncompressedBufferTooSmall);
    EXPECT_EQ(seq, nullptr);

    // Twelve allocated bits together with a palette photometric must be refused as an unsupported
    // image type.
    file->getDataset()->putAndInsertUint16(DCM_BitsAllocated, 12);
    file->getDataset()->putAndInsertString(DCM_PhotometricInterpretation, "PALETTE COLOR");
    EXPECT_EQ(encoder.losslessRawEncode(words, Uint32(pixels.size()), file->getDataset(), &rp, seq, &cp, ratio),
              EC_J2KUnsupportedImageType);

    // Raw path through the codec list: register with cooked encoding off.
    DJ2KEncoderRegistration::cleanup();
    // Re-registers with different options. The prior cleanup ensures these options, not the
    // default ones, are in force.
    DJ2KEncoderRegistration::registerCodecs(true, 32, 32, false, 0, true, EJ2KUC_never, false);
    // A signed 12-in-16 image and a two-frame planar RGB image both go through this registration.
    for (const ImageLayout& s : {image(1, 16, 12, true), image(3, 8, 8, false, 2, "RGB", 1)}) {
        const QByteArray original = makePixels(s);
        auto f = makeNativeImage(s, original);
        ASSERT_TRUE(f->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).good());
        DcmPixelItem* item = nullptr;
        ASSERT_TRUE(encapsulated(f->getDataset(), EXS_JPEG2000LosslessOnly)->getItem(item, 1).good());
        Uint8* bytes = nullptr;
        item->getUint8Array(bytes);
        // An exponent byte of 3 means 2^(3+2) = 32.
        EXPECT_EQ(codeBlockExponent(QByteArray(reinterpret_cast<const char*>(bytes), int(item->getLength()))), 3)
            << "32 by 32 code blocks when the options are enabled";
        auto loaded = throughFile(*f, EXS_JPEG2000LosslessOnly);
        ASSERT_TRUE(loaded->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        EXPECT_EQ(nativePixels(loaded->getDataset()), original);
    }
    // Restores the default registration, so this test leaves the codec list as the other tests
    // expect.
    DJ2KEncoderRegistration::cleanup();
    registerJ2KCodecs();

    // With the options disabled the library's 64 by 64 blocks are used.
    auto f = makeNativeImage(layout, pixels);
    ASSERT_TRUE(f->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).good());
    DcmPixelItem* item = nullptr;
    ASSERT_TRUE(encapsulated(f->getDataset(), EXS_JPEG2000LosslessOnly)->getItem(item, 1).good());
    Uint8* bytes = nullptr;
    item->getUint8Array(bytes);
    // An exponent byte of 4 means 2^(4+2) = 64.
    EXPECT_EQ(codeBlockExponent(QByteArray(reinterpret_cast<const char*>(bytes), int(item->getLength()))), 4);
}

TEST(J2KEncoder, LosslessOnlySyntaxStaysLosslessWhateverTheParameterAsks)
{
    registerJ2KCodecs();
    const ImageLayout layout = image(1, 16, 12);
    const QByteArray pixels = makePixels(layout);
    auto file = makeNativeImage(layout, pixels);
    // A near-lossless request for the Lossless Only syntax must not produce
    // lossy pixels under a lossless label.
    const DJ2KRepresenatationParameter nearLossless(30, false);
    // The conversion still succeeds. The checks below show that it is lossless: no lossy flag is
    // written and the pixels come back identical.
    ASSERT_TRUE(file->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &nearLossless).good());
    auto loaded = throughFile(*file, EXS_JPEG2000LosslessOnly);
    EXPECT_FALSE(loaded->getDataset()->tagExists(DCM_LossyImageCompression));
    ASSERT_TRUE(loaded->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    EXPECT_EQ(nativePixels(loaded->getDataset()), pixels);
}

namespace {
// Re-exports the protected stored-value and rendered-image paths, so the two can be compared on
// the same frame.
struct PlaneEncoder : DJ2KLosslessEncoder
{
    using DJ2KEncoderBase::openRenderedImage;
    using DJ2KEncoderBase::readStoredImage;
    using DJ2KEncoderBase::renderedFrameToImage;
    using DJ2KEncoderBase::StoredImage;
    using DJ2KEncoderBase::storedFrameToImage;
};

// Frees OpenJPEG images with opj_image_destroy, so images are not leaked when an ASSERT returns
// early.
struct OpjImageDeleter
{
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using OpjImage = std::unique_ptr<opj_image_t, OpjImageDeleter>;

// Sets bits above Bits Stored in every third 16-bit sample, as old files
// with overlays in the pixel data have them.
void dirtyHighBits(QByteArray& pixels, int bitsStored)
{
    // With 16 stored bits there are no spare bits to set.
    if (bitsStored >= 16)
        return;
    // A 6-byte step visits every third 16-bit word, and byte i + 1 is its high byte. For 12 stored
    // bits, 0xFF << 4 truncated to a byte is 0xF0, which sets bits 12 to 15. For 9 stored bits it
    // is 0xFE, which sets bits 9 to 15.
    for (int i = 0; i + 1 < pixels.size(); i += 6)
        pixels[i + 1] = char(Uint8(pixels[i + 1]) | Uint8(0xFF << (bitsStored - 8)));
}

// Returns the native pixel data as 16-bit words and sets length to its size in bytes. The caller
// passes both on unchanged, even for 8-bit data.
const Uint16* nativeWords(DcmDataset* ds, Uint32& length)
{
    DcmElement* element = nullptr;
    Uint16* words = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() || element->getUint16Array(words).bad())
        return nullptr;
    length = element->getLength();
    return words;
}
} // namespace

// Frames whose stored values need no conversion are coded without the
// toolkit's image classes; the coder must get exactly the components that
// the toolkit's image would have given it, or the codestreams change.
TEST(J2KEncoder, StoredFramesGiveTheCoderTheComponentsOfTheToolkitImage)
{
    const EncodeCase cases[] = {
        {"grey8", image(1, 8, 8)},
        {"grey16", image(1, 16, 16)},
        {"ct12", image(1, 16, 12)},
        {"ct12signed", image(1, 16, 12, true)},
        {"signed16", image(1, 16, 16, true)},
        {"grey9", image(1, 16, 9)},
        {"monochrome1", image(1, 16, 12, false, 1, "MONOCHROME1")},
        {"rgb8", image(3, 8, 8)},
        {"rgb8planar", image(3, 8, 8, false, 1, "RGB", 1)},
        {"ybrFull", image(3, 8, 8, false, 1, "YBR_FULL")},
        {"rgb16", image(3, 16, 16)},
        {"rgb12", image(3, 16, 12)},
        {"multiFrame", image(1, 16, 12, true, 3)},
        {"multiFrameRgb", image(3, 8, 8, false, 2, "RGB", 1)},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLayout layout = c.layout;
        // Number of Frames is written only for multi-frame layouts, so single-frame datasets are
        // tested without the attribute.
        layout.writeNumberOfFrames = layout.frames > 1;
        QByteArray pixels = makePixels(layout);
        // Only 16-bit storage has bits above Bits Stored that the stored-value path must ignore.
        if (layout.bitsAllocated == 16)
            dirtyHighBits(pixels, layout.bitsStored);
        auto file = makeNativeImage(layout, pixels);
        DcmDataset* ds = file->getDataset();
        OFString photometric;
        ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        Uint32 length = 0;
        const Uint16* words = nativeWords(ds, length);
        ASSERT_NE(words, nullptr);

        PlaneEncoder::StoredImage stored;
        // Every case here must be accepted by the stored-value path; the next test lists the ones
        // it must refuse.
        ASSERT_TRUE(PlaneEncoder::readStoredImage(ds, photometric, length, stored));
        ASSERT_EQ(stored.frames, Uint32(layout.frames));
        std::unique_ptr<DicomImage> toolkit(PlaneEncoder::openRenderedImage(ds));
        ASSERT_EQ(toolkit->getStatus(), EIS_Normal);
        // The toolkit image's depth equals the Bits Stored that the encoder writes after coding.
        EXPECT_EQ(toolkit->getDepth(), stored.bitsStored) << "the attributes written after coding";
        ASSERT_EQ(toolkit->getFrameCount(), stored.frames);

        opj_cparameters_t parameters;
        opj_set_default_encoder_parameters(&parameters);
        // Builds each frame through both paths. Each raw pointer goes straight into an OpjImage,
        // so it is freed even when a later ASSERT returns.
        for (Uint32 frame = 0; frame < stored.frames; ++frame) {
            opj_image_t* raw = nullptr;
            ASSERT_TRUE(PlaneEncoder::storedFrameToImage(words, stored, photometric, frame, parameters, raw).good());
            OpjImage direct(raw);
            ASSERT_TRUE(PlaneEncoder::renderedFrameToImage(toolkit.get(), photometric, frame, parameters, raw).good());
            OpjImage rendered(raw);
            ASSERT_EQ(direct->numcomps, rendered->numcomps);
            EXPECT_EQ(direct->color_space, rendered->color_space);
            EXPECT_EQ(direct->x1, rendered->x1);
            EXPECT_EQ(direct->y1, rendered->y1);
            for (OPJ_UINT32 k = 0; k < direct->numcomps; ++k) {
                const opj_image_comp_t& a = direct->comps[k];
                const opj_image_comp_t& b = rendered->comps[k];
                ASSERT_EQ(a.w, b.w);
                ASSERT_EQ(a.h, b.h);
                EXPECT_EQ(a.prec, b.prec) << "component " << k;
                EXPECT_EQ(a.sgnd, b.sgnd) << "component " << k;
                // Component data is one OPJ_INT32 per sample, w times h samples, so this compares
                // every sample value.
                EXPECT_EQ(std::memcmp(a.data, b.data, size_t(a.w) * a.h * sizeof(OPJ_INT32)), 0)
                    << "component " << k << " of frame " << frame;
            }
        }
    }
}

// Whatever the stored values cannot stand for goes through the toolkit's
// image: values that it narrows, shifted values, overlays it must move out,
// and pixel data that does not hold every frame.
TEST(J2KEncoder, FramesThatNeedTheToolkitImageAreNotCodedFromStoredValues)
{
    struct Case
    {
        const char* name;
        ImageLayout layout;
        std::function<void(DcmDataset*)> change;
        // The number of bytes by which the length passed to readStoredImage falls short of the
        // real pixel data.
        int missingBytes;
    };
    // The cases cover 8 stored bits in 16-bit words, a High Bit above Bits Stored, an overlay
    // group element in the dataset, zero frames, pixel data one 16-bit sample short, signed
    // colour, and palette colour.
    const Case cases[] = {
        {"8 bits in 16", image(1, 16, 8), nullptr, 0},
        {"high bit above bits stored", image(1, 16, 12),
         [](DcmDataset* ds) { ds->putAndInsertUint16(DCM_HighBit, 15); }, 0},
        {"overlay group", image(1, 16, 12),
         [](DcmDataset* ds) { ds->putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 12); }, 0},
        {"no frames", image(1, 8, 8), [](DcmDataset* ds) { ds->putAndInsertString(DCM_NumberOfFrames, "0"); }, 0},
        {"short pixel data", image(1, 16, 16), nullptr, 2},
        {"signed colour", image(3, 8, 8),
         [](DcmDataset* ds) { ds->putAndInsertUint16(DCM_PixelRepresentation, 1); }, 0},
        {"palette", image(1, 8, 8, false, 1, "PALETTE COLOR"), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pixels = makePixels(c.layout);
        auto file = makeNativeImage(c.layout, pixels);
        DcmDataset* ds = file->getDataset();
        // The dataset is changed after it is built, so only the single attribute under test
        // differs from an accepted image.
        if (c.change)
            c.change(ds);
        OFString photometric;
        ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        PlaneEncoder::StoredImage stored;
        // For the short pixel data case, the 16-bit image is reported as 2 bytes shorter than its
        // pixel data, so one sample is missing from the last frame.
        EXPECT_FALSE(PlaneEncoder::readStoredImage(ds, photometric, Uint32(pixels.size() - c.missingBytes), stored));
    }
}
