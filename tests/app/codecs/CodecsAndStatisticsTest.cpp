#include "app/DCMTKManager.h"
#include "app/PacsServerApplication.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <vector>

namespace {

// A small 8-bit monochrome image.
std::unique_ptr<DcmDataset> smallImage()
{
    auto dataset = std::make_unique<DcmDataset>();
    char uid[100];
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_Rows, 16);
    dataset->putAndInsertUint16(DCM_Columns, 16);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
    dataset->putAndInsertUint16(DCM_BitsStored, 8);
    dataset->putAndInsertUint16(DCM_HighBit, 7);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> pixels(16 * 16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<Uint8>(i);
    dataset->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
    return dataset;
}

bool canEncode(E_TransferSyntax syntax)
{
    auto dataset = smallImage();
    return dataset->chooseRepresentation(syntax, nullptr).good() && dataset->canWriteXfer(syntax);
}

TEST(DCMTKManagerTest, RegistersAndRemovesTheJpegRleJpegLsAndJpeg2000Codecs)
{
    DCMTKManager::registerCodecs();
    EXPECT_TRUE(dcmDataDict.isDictionaryLoaded());
    EXPECT_TRUE(canEncode(EXS_RLELossless));
    EXPECT_TRUE(canEncode(EXS_JPEGProcess14SV1));
    EXPECT_TRUE(canEncode(EXS_JPEGLSLossless));
    EXPECT_TRUE(canEncode(EXS_JPEG2000LosslessOnly));
    EXPECT_TRUE(canEncode(EXS_JPEG2000));

    // Round trip through JPEG 2000 and JPEG-LS back to little endian.
    auto dataset = smallImage();
    const OFCondition j2k = dataset->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr);
    ASSERT_TRUE(j2k.good()) << j2k.text();
    ASSERT_TRUE(dataset->chooseRepresentation(EXS_JPEGLSLossless, nullptr).good());
    ASSERT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    const Uint8* pixels = nullptr;
    ASSERT_TRUE(dataset->findAndGetUint8Array(DCM_PixelData, pixels).good());
    EXPECT_EQ(pixels[200], 200);

    DCMTKManager::cleanupCodecs();
    EXPECT_FALSE(dcmDataDict.isDictionaryLoaded());
    // Without a dictionary no element is known to be pixel data: load it
    // again to see that the codecs are gone.
    dcmDataDict.wrlock().reloadDictionaries(OFTrue, OFTrue);
    dcmDataDict.wrunlock();
    EXPECT_FALSE(canEncode(EXS_RLELossless));
    EXPECT_FALSE(canEncode(EXS_JPEGLSLossless));
    EXPECT_FALSE(canEncode(EXS_JPEG2000LosslessOnly));
    // A second registration after the cleanup works again.
    DCMTKManager::registerCodecs();
    EXPECT_TRUE(canEncode(EXS_RLELossless));
    DCMTKManager::cleanupCodecs();
}

TEST(StatisticsLineTest, WritesTheSixCountsInBase36)
{
    EXPECT_EQ(PacsServerApplication::statisticsLine(0, 0, 0, 0, 0, 0), "0 0 0 0 0 0");
    EXPECT_EQ(PacsServerApplication::statisticsLine(1000, 35, 36, 1, 46655, 3000000000LL), "rs z 10 1 zzz 1dm4etc");
}

} // namespace
