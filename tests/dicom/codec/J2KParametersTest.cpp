/*
 * Checks the JPEG 2000 codec's value objects and codec classes without coding any pixels. It
 * covers how representation parameters compare and clone, which fields a decoder-style codec
 * parameter takes from defaults, and which transfer syntax pairs each codec accepts. It also
 * checks that encoder and decoder registration can be repeated and cleaned up in any order. The
 * registration test relies on canEncodeLossless, which only succeeds while an encoder is
 * registered.
 */
#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/DJ2KDecoderRegistration.h"
#include "dicom/codec/DJ2KEncoderRegistration.h"
#include "dicom/codec/DJ2KLosslessEncoder.h"
#include "dicom/codec/DJ2KNearLosslessEncoder.h"
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include "J2KTestImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace J2KTestImages;

TEST(J2KRepresentationParameter, LosslessIgnoresPsnrAndNearLosslessComparesIt)
{
    struct Case
    {
        DJ2KRepresenatationParameter a, b;
        bool equal;
    };
    // Each case is (a, b, expected ==). When both are lossless, the PSNRs 50 and 80 still compare
    // equal. Near-lossless parameters are equal only when their PSNRs match, and a lossless
    // parameter never equals a near-lossless one.
    const Case cases[] = {
        {{50, true}, {80, true}, true},
        {{50, false}, {80, false}, false},
        {{50, false}, {50, false}, true},
        {{50, true}, {50, false}, false},
        {{50, false}, {50, true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.getNearlosslessPSNR() << "/" << c.b.getNearlosslessPSNR();

    const DJLSRepresentationParameter other(0, true);
    // A JPEG-LS parameter built from the same arguments must not compare equal, so equality also
    // depends on the class and not only on the values.
    EXPECT_FALSE(DJ2KRepresenatationParameter(0, true) == other);
    std::unique_ptr<DcmRepresentationParameter> copy(DJ2KRepresenatationParameter(70, false).clone());
    EXPECT_TRUE(*copy == DJ2KRepresenatationParameter(70, false));
    EXPECT_STREQ(copy->className(), "DJ2KRepresenatationParameter");
}

TEST(J2KCodecParameter, DecoderFormTakesRegisteredEncoderDefaultsAndKeepsItsClassName)
{
    // Only three values are given here; the getters below pin the values every other field takes.
    const DJ2KCodecParameter p(EJ2KUC_always, EJ2KPC_colorByPlane, true);
    EXPECT_EQ(p.getUidCreation(), EJ2KUC_always);
    EXPECT_EQ(p.getPlanarConfiguration(), EJ2KPC_colorByPlane);
    EXPECT_TRUE(p.getIgnoreOffsetTable());
    EXPECT_FALSE(p.getJp2kOptionsEnabled());
    EXPECT_EQ(p.getJp2kCBlockWidth(), 64);
    EXPECT_EQ(p.getJp2kCBlockHeight(), 64);
    EXPECT_EQ(p.getFragmentSize(), 0u);
    EXPECT_TRUE(p.getCreateOffsetTable());
    EXPECT_TRUE(p.isPreferCookedEncoding());
    EXPECT_FALSE(p.getConvertToSC());
    std::unique_ptr<DcmCodecParameter> copy(p.clone());
    // The clone reports this class name, and the cast below depends on the clone being a
    // DJ2KCodecParameter all the same.
    EXPECT_STREQ(copy->className(), "DJTurboCodecParameter");
    EXPECT_TRUE(static_cast<DJ2KCodecParameter*>(copy.get())->getIgnoreOffsetTable());
}

TEST(J2KCodecs, CanChangeCodingOnlyBetweenNativeAndTheirOwnSyntaxes)
{
    const DJ2KDecoder decoder;
    const DJ2KLosslessEncoder lossless;
    const DJ2KNearLosslessEncoder nearLossless;
    // The decoder turns each of the four JPEG 2000 syntaxes into native ones only, never into
    // another compressed syntax such as JPEG lossless.
    for (E_TransferSyntax j2k : {EXS_JPEG2000LosslessOnly, EXS_JPEG2000, EXS_JPEG2000MulticomponentLosslessOnly,
                                 EXS_JPEG2000Multicomponent}) {
        EXPECT_TRUE(decoder.canChangeCoding(j2k, EXS_LittleEndianExplicit));
        EXPECT_TRUE(decoder.canChangeCoding(j2k, EXS_DeflatedLittleEndianExplicit));
        EXPECT_FALSE(decoder.canChangeCoding(j2k, EXS_JPEGProcess14SV1));
    }
    EXPECT_FALSE(decoder.canChangeCoding(EXS_JPEGProcess1, EXS_LittleEndianExplicit));

    EXPECT_TRUE(lossless.canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEG2000LosslessOnly));
    // The near-lossless encoder writes only EXS_JPEG2000, so a request for Lossless Only must go
    // to the lossless encoder.
    EXPECT_FALSE(nearLossless.canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEG2000LosslessOnly));
    EXPECT_TRUE(nearLossless.canChangeCoding(EXS_BigEndianExplicit, EXS_JPEG2000));
    EXPECT_FALSE(lossless.canChangeCoding(EXS_JPEGProcess1, EXS_JPEG2000LosslessOnly));
    EXPECT_EQ(lossless.supportedTransferSyntax(), EXS_JPEG2000LosslessOnly);
    EXPECT_EQ(nearLossless.supportedTransferSyntax(), EXS_JPEG2000);
}

namespace {
// True when a small image can be turned into JPEG 2000 Lossless Only now.
bool canEncodeLossless()
{
    // Both conditions are needed: chooseRepresentation has to find an encoder, and canWriteXfer
    // has to confirm the result can be written under the syntax.
    ImageLayout layout;
    auto file = makeNativeImage(layout, makePixels(layout));
    const DJ2KRepresenatationParameter rp(0, true);
    return file->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).good()
        && file->getDataset()->canWriteXfer(EXS_JPEG2000LosslessOnly);
}
} // namespace

TEST(J2KRegistration, RegisterTwiceKeepsOneCodecAndCleanupIsIdempotent)
{
    DJ2KEncoderRegistration::cleanup();
    DJ2KEncoderRegistration::cleanup(); // without registration: nothing happens
    EXPECT_FALSE(DJ2KEncoderRegistration::isRegistered());
    // Establishes that no other codec can produce JPEG 2000 Lossless Only, so the checks after
    // registration really test this registration.
    EXPECT_FALSE(canEncodeLossless());

    DJ2KEncoderRegistration::registerCodecs(false, 64, 64, true, 0, true, EJ2KUC_never, false);
    // A second call with different values; the single cleanup below proves it replaced nothing and
    // added nothing.
    DJ2KEncoderRegistration::registerCodecs(true, 32, 32, false, 4, false, EJ2KUC_always, true);
    EXPECT_TRUE(DJ2KEncoderRegistration::isRegistered());
    EXPECT_TRUE(canEncodeLossless());

    // One cleanup is enough to take the codec out: the second registration
    // did not add a second copy.
    DJ2KEncoderRegistration::cleanup();
    EXPECT_FALSE(canEncodeLossless());
    DJ2KEncoderRegistration::cleanup();

    DJ2KDecoderRegistration::cleanup();
    // The decoder is held to the same rule: after two registrations, one cleanup clears
    // isRegistered, and a further cleanup does nothing.
    DJ2KDecoderRegistration::registerCodecs(EJ2KUC_never, EJ2KPC_restore, false);
    DJ2KDecoderRegistration::registerCodecs(EJ2KUC_always, EJ2KPC_auto, true);
    EXPECT_TRUE(DJ2KDecoderRegistration::isRegistered());
    DJ2KDecoderRegistration::cleanup();
    EXPECT_FALSE(DJ2KDecoderRegistration::isRegistered());
    DJ2KDecoderRegistration::cleanup();
}
