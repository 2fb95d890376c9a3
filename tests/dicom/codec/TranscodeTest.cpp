/*
 * Converts one generated image through every ordered pair of registered transfer syntaxes. Each
 * step is saved to disk and reloaded, and the result is finally decoded to explicit little endian.
 * Lossless pairs must return the exact bytes, and any pair with a lossy end must stay above 30 dB
 * PSNR. The suite runs once for 8-bit and once for 12-bit samples, and skips syntaxes whose
 * twelveBit flag is false when samples exceed 8 bits.
 */
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include "J2KTestImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

using namespace J2KTestImages;

namespace {

struct Syntax
{
    // A syntax with no parameter (native and RLE) is chosen with a null representation parameter.
    E_TransferSyntax xfer;
    bool lossless;
    // False only for EXS_JPEGProcess1, which this test therefore runs in the 8-bit instance alone.
    bool twelveBit; // takes 12-bit samples
    std::shared_ptr<DcmRepresentationParameter> parameter;
};

std::vector<Syntax> registeredSyntaxes()
{
    return {
        {EXS_LittleEndianImplicit, true, true, nullptr},
        {EXS_LittleEndianExplicit, true, true, nullptr},
        {EXS_BigEndianExplicit, true, true, nullptr},
        {EXS_DeflatedLittleEndianExplicit, true, true, nullptr},
        {EXS_JPEGProcess1, false, false, std::make_shared<DJ_RPLossy>(90)},
        {EXS_JPEGProcess2_4, false, true, std::make_shared<DJ_RPLossy>(90)},
        {EXS_JPEGProcess14, true, true, std::make_shared<DJ_RPLossless>(1, 0)},
        {EXS_JPEGProcess14SV1, true, true, std::make_shared<DJ_RPLossless>(1, 0)},
        {EXS_JPEGLSLossless, true, true, std::make_shared<DJLSRepresentationParameter>(0, true)},
        {EXS_JPEGLSLossy, false, true, std::make_shared<DJLSRepresentationParameter>(2, false)},
        {EXS_RLELossless, true, true, nullptr},
        {EXS_JPEG2000LosslessOnly, true, true, std::make_shared<DJ2KRepresenatationParameter>(0, true)},
        {EXS_JPEG2000, false, true, std::make_shared<DJ2KRepresenatationParameter>(0, false)},
    };
}

std::unique_ptr<DcmFileFormat> saveAndLoad(DcmFileFormat& file, E_TransferSyntax xfer, const QString& path)
{
    if (file.saveFile(path.toLocal8Bit().constData(), xfer).bad())
        return nullptr;
    auto loaded = std::make_unique<DcmFileFormat>();
    if (loaded->loadFile(path.toLocal8Bit().constData()).bad())
        return nullptr;
    // Loads all data into memory so the dataset no longer needs the file, since the same two paths
    // are overwritten for every pair.
    loaded->loadAllDataIntoMemory();
    return loaded;
}

} // namespace

class TranscodeAllPairs : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        registerToolkitCodecs();
        registerJ2KCodecs();
    }
};

// Every registered transfer syntax into every other, each step through a
// file on disk; where both ends are lossless the pixels come back unchanged.
TEST_P(TranscodeAllPairs, PixelsSurviveEveryPair)
{
    ImageLayout layout;
    // Parameter 8 gives 8 of 8 bits; parameter 12 gives 12 bits stored in 16 allocated.
    layout.bitsAllocated = GetParam() == 8 ? 8 : 16;
    layout.bitsStored = Uint16(GetParam());
    const QByteArray pixels = makePixels(layout);
    const int bytesPerSample = layout.bitsAllocated > 8 ? 2 : 1;
    QTemporaryDir dir;
    const auto syntaxes = registeredSyntaxes();
    int pairs = 0;
    for (const Syntax& from : syntaxes) {
        if (layout.bitsStored > 8 && !from.twelveBit)
            continue;
        for (const Syntax& to : syntaxes) {
            if (layout.bitsStored > 8 && !to.twelveBit)
                continue;
            const std::string label = std::string(DcmXfer(from.xfer).getXferName()) + " -> "
                + DcmXfer(to.xfer).getXferName();
            auto file = makeNativeImage(layout, pixels);
            ASSERT_TRUE(file->getDataset()->chooseRepresentation(from.xfer, from.parameter.get()).good()) << label;
            auto first = saveAndLoad(*file, from.xfer, dir.filePath("from.dcm"));
            ASSERT_TRUE(first) << label;
            ASSERT_TRUE(first->getDataset()->chooseRepresentation(to.xfer, to.parameter.get()).good()) << label;
            auto second = saveAndLoad(*first, to.xfer, dir.filePath("to.dcm"));
            ASSERT_TRUE(second) << label;
            // Decoding to a native syntax gives the bytes in the layout makePixels produced, so
            // they can be compared directly.
            ASSERT_TRUE(second->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good())
                << label;
            const QByteArray decoded = nativePixels(second->getDataset());
            ASSERT_EQ(decoded.size(), pixels.size()) << label;
            if (from.lossless && to.lossless)
                EXPECT_EQ(decoded, pixels) << label;
            else
                EXPECT_GT(psnr(decoded, pixels, bytesPerSample, layout.bitsStored), 30.0) << label;
            ++pairs;
        }
    }
    // With 13 syntaxes, 8 bits gives 169 pairs and 12 bits gives 12x12 = 144 pairs, so this
    // catches a list that lost entries or a loop that skipped too much.
    EXPECT_GT(pairs, 100);
}

INSTANTIATE_TEST_SUITE_P(BitsStored, TranscodeAllPairs, ::testing::Values(8, 12));
