/*
 * Each case builds one native 8-bit image with the test image helpers and converts it with
 * changeRepresentation to the case's syntax. Refused syntaxes must return EC_IllegalParameter and
 * keep the original syntax. Accepted ones must leave the data set writable in the target. Lossless
 * ones are also decoded back to explicit little endian and compared byte for byte with the source
 * pixels.
 */
#include "dicom/retrieve/SubOperation.h"

#include "../codec/J2KTestImages.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

using namespace J2KTestImages;

// A move destination's preferred syntax: every syntax of the conversion
// table is reached (the lossless ones give the pixels back unchanged), and a
// syntax outside it leaves the data set as it is.
TEST(MoveDestinationSyntax, ConvertsToEverySyntaxOfTheTableAndNoOther)
{
    // Both codec sets are registered once, before any conversion in the loop.
    registerToolkitCodecs();
    registerJ2KCodecs();
    struct Case
    {
        const char* uid;
        bool converted;
        bool lossless;
    };
    // The empty UID gives DcmXfer an unknown syntax and must be refused just like a syntax outside
    // the table.
    const std::vector<Case> cases = {
        {"1.2.840.10008.1.2", true, true},          {"1.2.840.10008.1.2.1", true, true},
        {"1.2.840.10008.1.2.2", true, true},        {"1.2.840.10008.1.2.1.99", true, true},
        {"1.2.840.10008.1.2.4.50", true, false},    {"1.2.840.10008.1.2.4.57", true, true},
        {"1.2.840.10008.1.2.4.70", true, true},     {"1.2.840.10008.1.2.5", true, true},
        {"1.2.840.10008.1.2.4.80", true, true},     {"1.2.840.10008.1.2.4.81", true, false},
        {"1.2.840.10008.1.2.4.90", true, true},     {"1.2.840.10008.1.2.4.91", true, false},
        {"1.2.840.10008.1.2.4.51", true, false},    {"1.2.840.10008.1.2.4.100", false, false},
        {"", false, false},
    };
    ImageLayout layout;
    layout.bitsAllocated = 8;
    layout.bitsStored = 8;
    const QByteArray pixels = makePixels(layout);
    for (const Case& c : cases) {
        // Each case starts from a fresh native file, so no case converts data already changed by
        // an earlier one.
        std::unique_ptr<DcmFileFormat> file = makeNativeImage(layout, pixels);
        DcmDataset* dataset = file->getDataset();
        const E_TransferSyntax before = dataset->getCurrentXfer();
        const E_TransferSyntax target = DcmXfer(c.uid).getXfer();
        const OFCondition condition = changeRepresentation(target, dataset);
        if (!c.converted) {
            EXPECT_EQ(condition, EC_IllegalParameter) << c.uid;
            EXPECT_EQ(dataset->getCurrentXfer(), before) << c.uid;
            continue;
        }
        ASSERT_TRUE(condition.good()) << c.uid << ": " << condition.text();
        EXPECT_TRUE(dataset->canWriteXfer(target)) << c.uid;
        // Cases marked lossy are only checked for writability, since their decoded pixels need not
        // match.
        if (!c.lossless)
            continue;
        // Back through the decoder, as the destination would read it.
        ASSERT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good()) << c.uid;
        EXPECT_EQ(nativePixels(dataset), pixels) << c.uid;
    }
}
