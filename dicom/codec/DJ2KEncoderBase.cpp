/*
 * Compresses native pixel data into a new encapsulated JPEG 2000 pixel sequence through OpenJPEG,
 * one frame at a time. encode finds the dataset that holds the pixel data and chooses between two
 * paths: losslessRawEncode reads samples straight from the buffer by the dataset's attributes,
 * while renderedEncode reads stored values itself when readStoredImage accepts the image and
 * otherwise goes through the toolkit's DicomImage. Each path hands the other the images it cannot
 * take. Every frame becomes an opj_image_t built by createImage, is coded by compressImage into a
 * buffer sized from the frame and is appended by compressAndStore. For a top-level dataset, encode
 * then calls newInstance as the UID setting asks and, after lossy coding, records the derivation
 * and lossy compression attributes; the decoding entry points all refuse.
 */
#include "dicom/codec/DJ2KEncoderBase.h"

#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KErrors.h"
#include "dicom/codec/DJ2KMemoryStream.h"
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcovlay.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmimage/diregist.h> // colour images in DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Flags of the rendered path: stored values without the modality
// transformation, colour models as stored, and the full range of Bits Stored.
const unsigned long kRenderedImageFlags =
    CIF_IgnoreModalityTransformation | CIF_KeepYCbCrColorModel | CIF_UseAbsolutePixelRange;

// Cap on the library's stream buffer in compressImage, which takes the smaller of this and the
// output buffer; the size of the codestream is bounded by the output buffer instead.
const Uint64 kEncodeStreamBuffer = 1048576;

// DICOM's defined term for compression by ISO/IEC 15444-1.
const char* const kJpeg2000MethodTerm = "ISO_15444_1";

// The colour models the rendered path can take. renderedEncode sends any other value to
// losslessRawEncode, and losslessRawEncode sends an unusual Bits Allocated to renderedEncode only
// when this holds, so the two paths never hand an image back and forth.
bool isRenderable(const OFString& photometric)
{
    return photometric == "MONOCHROME1" || photometric == "MONOCHROME2" || photometric == "RGB"
        || photometric == "YBR_FULL";
}

// Starts from the library's defaults and asks for a single quality layer, so one rate or one
// distortion ratio describes the whole codestream. Code block width and height change only when a
// codec parameter is given and enables its JPEG 2000 options.
void setCompressionParameters(opj_cparameters_t& parameters, bool lossless, Uint16 psnr, bool sixteenBit,
                              const DJ2KCodecParameter* cp)
{
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    if (lossless) {
        parameters.tcp_rates[0] = 0; // a rate of 0 for the only layer: lossless
        parameters.cp_disto_alloc = 1;
    } else {
        // A lossy layer aims at a fixed PSNR in dB: the requested value, or when it is 0 a default
        // by sample width, 80 for 16-bit and 50 for 8-bit data.
        parameters.tcp_distoratio[0] = float(psnr != 0 ? psnr : (sixteenBit ? 80 : 50));
        parameters.cp_fixed_quality = 1;
    }
    if (cp && cp->getJp2kOptionsEnabled()) {
        parameters.cblockw_init = cp->getJp2kCBlockWidth();
        parameters.cblockh_init = cp->getJp2kCBlockHeight();
    }
}

// The basic offset table must be the first item, so it is inserted empty at once and frames
// appended later follow it. It is handed back through offsetTable to be filled after the last
// frame; the sequence owns the item, so deleting the sequence frees both.
DcmPixelSequence* newPixelSequence(DcmPixelItem*& offsetTable)
{
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    offsetTable = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    sequence->insert(offsetTable);
    return sequence;
}

// Writes at most 5 significant digits in upper case, so a ratio of 12.345678 becomes 12.346. The
// text serves both in Derivation Description and as a Lossy Image Compression Ratio value.
OFString formatRatio(double ratio)
{
    char text[64];
    OFStandard::ftoa(text, sizeof(text), ratio, OFStandard::ftoa_uppercase, 0, 5);
    return OFString(text);
}

// A multi-valued string has one backslash fewer than values, so comparing two counts compares
// value counts; empty text counts 0, like a single value.
size_t countBackslashes(const OFString& text)
{
    size_t count = 0;
    for (size_t i = 0; i < text.length(); ++i)
        if (text[i] == '\\')
            ++count;
    return count;
}

// An image of `components` planes for the coder, with the frame's geometry
// and the colour space of its photometric interpretation; the planes are
// left for the caller to fill.
OFCondition createImage(const OFString& photometric, Uint16 components, Uint16 width, Uint16 height,
                        Uint16 bitsPerSample, bool isSigned, const opj_cparameters_t& parameters, opj_image_t*& image)
{
    // Every component gets the same geometry, precision and sign. The subsampling comes from the
    // compression parameters, so the library's defaults leave each component at full resolution.
    std::vector<opj_image_cmptparm_t> description(components);
    for (auto& c : description) {
        std::memset(&c, 0, sizeof(c));
        c.dx = OPJ_UINT32(parameters.subsampling_dx);
        c.dy = OPJ_UINT32(parameters.subsampling_dy);
        c.w = width;
        c.h = height;
        c.prec = bitsPerSample;
        c.sgnd = isSigned ? 1 : 0;
    }

    // Other photometric values, such as those the raw path passes on, leave the colour space
    // unspecified.
    OPJ_COLOR_SPACE colorSpace = OPJ_CLRSPC_UNSPECIFIED;
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2")
        colorSpace = OPJ_CLRSPC_GRAY;
    else if (photometric == "RGB")
        colorSpace = OPJ_CLRSPC_SRGB;
    else if (photometric == "YBR_FULL")
        colorSpace = OPJ_CLRSPC_SYCC;

    // Every caller fills each sample, so the planes are not cleared first:
    // clearing a large frame's planes costs as much as filling them.
    image = opj_image_tile_create(components, description.data(), colorSpace);
    if (!image)
        return EC_MemoryExhausted;
    // Each plane holds one 32-bit value per pixel, so 512 × 512 samples take 1,048,576 bytes.
    const size_t planeBytes = size_t(width) * height * sizeof(OPJ_INT32);
    for (Uint16 c = 0; c < components; ++c) {
        image->comps[c].data = static_cast<OPJ_INT32*>(opj_image_data_alloc(planeBytes));
        // On a failed plane the whole image is destroyed, with the planes already allocated, and
        // image is reset to null. A caller therefore sees either a complete image or none.
        if (!image->comps[c].data) {
            opj_image_destroy(image);
            image = nullptr;
            return EC_MemoryExhausted;
        }
    }
    // The image area on the reference grid: with the library's default offset 0 and subsampling 1,
    // a frame 512 wide gets x0 = 0 and x1 = 0 + 511 × 1 + 1 = 512.
    image->x0 = OPJ_UINT32(parameters.image_offset_x0);
    image->y0 = OPJ_UINT32(parameters.image_offset_y0);
    image->x1 = image->x0 + (width - 1) * OPJ_UINT32(parameters.subsampling_dx) + 1;
    image->y1 = image->y0 + (height - 1) * OPJ_UINT32(parameters.subsampling_dy) + 1;

    return EC_Normal;
}

// Widens each sample to the coder's 32-bit type; signed source types keep their sign, so Sint8 -1
// stays -1 and Uint8 255 stays 255.
template <typename Sample>
void copyPlane(OPJ_INT32* target, const Sample* source, Uint64 count)
{
    for (Uint64 i = 0; i < count; ++i)
        target[i] = OPJ_INT32(source[i]);
}

// Overlays embedded in unused bits of the pixel data would be lost by the
// coding: move them into Overlay Data elements of their own first.
OFCondition moveEmbeddedOverlays(DicomImage* image, DcmItem* dataset)
{
    const unsigned int overlayCount = image->getOverlayCount();
    for (unsigned int i = 0; i < overlayCount; ++i) {
        const Uint16 group = Uint16(image->getOverlayGroupNumber(i));
        // Group 0, and overlays that already have an Overlay Data element of their own, are left
        // as they are.
        if (group == 0 || dataset->tagExists(DcmTagKey(group, 0x3000)))
            continue;
        Uint8* bits = nullptr;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned long frames = 0;
        // The toolkit allocates the overlay bits; they are freed here with delete[] on every path.
        // A size of 0 or no data ends the move with EC_IllegalCall.
        const unsigned long size = image->create6xxx3000OverlayData(bits, i, width, height, frames);
        if (size == 0 || !bits) {
            delete[] bits;
            return EC_IllegalCall;
        }
        // A failed put deletes the element before it is inserted, so nothing is leaked or
        // half-inserted; insertion replaces any element of the same tag.
        auto* element = new DcmOverlayData(DcmTag(DcmTagKey(group, 0x3000), EVR_OW));
        const OFCondition result = element->putUint8Array(bits, Uint32(size));
        delete[] bits;
        if (result.bad()) {
            delete element;
            return result;
        }
        dataset->insert(element, OFTrue);
        // Describes the moved data as packed one bit per pixel from bit 0 (Overlay Bits Allocated
        // 1, Overlay Bit Position 0).
        dataset->putAndInsertUint16(DcmTagKey(group, 0x0100), 1);
        dataset->putAndInsertUint16(DcmTagKey(group, 0x0102), 0);
    }
    return EC_Normal;
}

} // namespace

DJ2KEncoderBase::DJ2KEncoderBase() = default;
DJ2KEncoderBase::~DJ2KEncoderBase() = default;

// This class only encodes from native data: decode, decodeFrame, the encode that takes a
// compressed source and determineDecompressedColorModel each return EC_IllegalCall.
OFCondition DJ2KEncoderBase::decode(const DcmRepresentationParameter*, DcmPixelSequence*, DcmPolymorphOBOW&,
                                    const DcmCodecParameter*, const DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KEncoderBase::decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence*,
                                         const DcmCodecParameter*, DcmItem*, Uint32, Uint32&, void*, Uint32,
                                         OFString&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KEncoderBase::encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                                    const DcmRepresentationParameter*, DcmPixelSequence*&,
                                    const DcmCodecParameter*, DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KEncoderBase::determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                             const DcmCodecParameter*, DcmItem*, OFString&) const
{
    return EC_IllegalCall;
}

// Accepts only unencapsulated input and only the one transfer syntax the subclass names in
// supportedTransferSyntax, so the codec list never picks this codec to transcode from another
// compressed syntax.
OFBool DJ2KEncoderBase::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const
{
    return DcmXfer(oldRepType).isNotEncapsulated() && newRepType == supportedTransferSyntax();
}

OFCondition DJ2KEncoderBase::encode(const Uint16* pixelData, const Uint32 length,
                                    const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& pixSeq,
                                    const DcmCodecParameter* cp, DcmStack& objStack, OFBool&) const
{
    // A copy is popped so the caller's stack stays as it was; its top is the pixel data element,
    // and the one below it is the object that holds it.
    DcmStack localStack(objStack);
    (void)localStack.pop(); // the pixel data element
    DcmObject* holder = localStack.pop();
    // Only a dataset or an item can be read for the image attributes below; anything else ends
    // with EC_InvalidTag.
    if (!holder || (holder->ident() != EVR_dataset && holder->ident() != EVR_item))
        return EC_InvalidTag;
    auto* dataset = static_cast<DcmItem*>(holder);
    const auto* parameter = static_cast<const DJ2KCodecParameter*>(cp);
    // Used whenever toRepParam is missing or belongs to another codec's class.
    const DJ2KRepresenatationParameter defaultRepresentation(0, true);
    // A parameter of another codec's class cannot be read as ours.
    const bool ours = toRepParam && toRepParam->className()
        && std::strcmp(toRepParam->className(), defaultRepresentation.className()) == 0;
    const auto* rp = ours ? static_cast<const DJ2KRepresenatationParameter*>(toRepParam) : &defaultRepresentation;

    // The lossless-only syntax forces lossless coding, whatever the representation parameter asks.
    const bool lossless = supportedTransferSyntax() == EXS_JPEG2000LosslessOnly || rp->useLosslessProcess();
    double ratio = 0.0;
    OFCondition result;
    // The raw path needs a codec parameter that does not prefer cooked encoding; without any codec
    // parameter, even lossless coding goes through renderedEncode.
    if (lossless && parameter && !parameter->isPreferCookedEncoding())
        result = losslessRawEncode(pixelData, length, dataset, rp, pixSeq, parameter, ratio);
    else
        result = renderedEncode(pixelData, length, dataset, rp, pixSeq, parameter, ratio);

    // New UIDs and lossy attributes are written only into a top-level dataset; for an item holder
    // the pixel sequence is the whole result.
    if (result.bad() || holder->ident() != EVR_dataset)
        return result;

    const bool convertToSC = parameter && parameter->getConvertToSC();
    const J2KUidCreation uidCreation = parameter ? parameter->getUidCreation() : EJ2KUC_default;
    // Lossless coding keeps the instance unless conversion to Secondary Capture is asked for or
    // UID creation is set to always.
    if (lossless) {
        if (convertToSC || uidCreation == EJ2KUC_always)
            result = DcmCodec::newInstance(dataset, "DCM", "121320", "Uncompressed predecessor");
        return result;
    }
    // Lossy coding makes a new instance unless UID creation is set to never, and conversion to
    // Secondary Capture overrides even that.
    if (convertToSC || uidCreation != EJ2KUC_never)
        result = DcmCodec::newInstance(dataset, "DCM", "121320", "Uncompressed predecessor");
    // The lossy attributes follow only when newInstance succeeded, or did not run.
    if (result.good())
        result = updateLossyAttributes(dataset, rp, parameter, ratio);
    return result;
}

OFCondition DJ2KEncoderBase::updateLossyAttributes(DcmItem* dataset, const DJ2KRepresenatationParameter* rp,
                                                   const DJ2KCodecParameter*, double ratio) const
{
    // Marks the image as derived before the descriptions are written; a failure here stops before
    // any other attribute changes.
    OFCondition result = DcmCodec::updateImageType(dataset);
    if (result.bad())
        return result;

    const OFString ratioText = formatRatio(ratio);
    char psnrText[48];
    // Shows the representation parameter's PSNR as given, e.g. " (PSNR=50)".
    std::snprintf(psnrText, sizeof(psnrText), " (PSNR=%lu)", static_cast<unsigned long>(rp->getNearlosslessPSNR()));
    OFString description = OFString("near lossless JPEG-2000 compression, factor ") + ratioText + psnrText;
    OFString oldDescription;
    // Any earlier description is kept in brackets after the new one, so repeated lossy coding
    // builds up a history.
    if (dataset->findAndGetOFStringArray(DCM_DerivationDescription, oldDescription).good()) {
        description += " [";
        description += oldDescription;
        description += "]";
    }
    // Keeps the value at 1024 characters: erasing from 1020 leaves 1020, and "...]" adds 4.
    if (description.length() > 1024) {
        description.erase(1020);
        description += "...]";
    }
    result = dataset->putAndInsertString(DCM_DerivationDescription, description.c_str());
    if (result.bad())
        return result;

    // Adds code 113040 of scheme DCM to the Derivation Code Sequence.
    result = DcmCodec::insertCodeSequence(dataset, DCM_DerivationCodeSequence, "DCM", "113040", "LossyCompression");
    if (result.bad())
        return result;

    // "01" records that the image has been lossily compressed, replacing any earlier value.
    result = dataset->putAndInsertString(DCM_LossyImageCompression, "01");
    if (result.bad())
        return result;

    OFString ratios;
    // The new ratio is appended as one more value, so an existing "2.5" becomes "2.5\4".
    if (dataset->findAndGetOFStringArray(DCM_LossyImageCompressionRatio, ratios).good() && !ratios.empty())
        ratios += "\\";
    ratios += ratioText;
    result = dataset->putAndInsertString(DCM_LossyImageCompressionRatio, ratios.c_str());
    if (result.bad())
        return result;

    // One method per ratio: pad the methods so that the new term stands at
    // the same position as the new ratio.
    OFString methods;
    if (dataset->findAndGetOFStringArray(DCM_LossyImageCompressionMethod, methods).good() && !methods.empty())
        methods += "\\";
    // Example: ratios "2.5\3\4" hold 2 backslashes. Old methods "ISO_10918_1" become
    // "ISO_10918_1\" above, one more backslash is added here, and the new term lands third, beside
    // ratio 4. With no old methods and ratios "2.5\4", the methods become "\ISO_15444_1".
    while (countBackslashes(methods) < countBackslashes(ratios))
        methods += "\\";
    methods += kJpeg2000MethodTerm;
    return dataset->putAndInsertString(DCM_LossyImageCompressionMethod, methods.c_str());
}

OFCondition DJ2KEncoderBase::renderedEncode(const Uint16* pixelData, Uint32 length, DcmItem* dataset,
                                            const DJ2KRepresenatationParameter* rp, DcmPixelSequence*& pixSeq,
                                            const DJ2KCodecParameter* cp, double& compressionRatio) const
{
    // The ratio stays 0 on every early return, so callers see a ratio only when frames were coded.
    compressionRatio = 0.0;
    OFString photometric;
    Uint16 bitsAllocated = 0;
    OFCondition result = dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (result.bad())
        return result;
    result = dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (result.bad())
        return result;
    // Other colour models go to the raw path, whose coding is always lossless.
    if (!isRenderable(photometric))
        return losslessRawEncode(pixelData, length, dataset, rp, pixSeq, cp, compressionRatio);
    Uint16 pixelRepresentation = 0;
    // A dataset without a readable Pixel Representation is refused here.
    result = dataset->findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation);
    if (result.bad())
        return result;

    // Most images need nothing of the toolkit's image classes: their stored
    // values are what the coder takes. Building that image for them costs a
    // third of the coding time of a large frame (a copy of the pixel data
    // and one plane per sample, all freshly allocated).
    StoredImage stored;
    std::unique_ptr<DicomImage> image;
    // Images that readStoredImage refuses, including any with overlay groups, are opened through
    // the toolkit instead, which then also moves embedded overlays out.
    if (!readStoredImage(dataset, photometric, length, stored)) {
        image.reset(openRenderedImage(dataset));
        // The unique_ptr owns openRenderedImage's result, so every return below frees it.
        if (image->getStatus() != EIS_Normal)
            return EC_IllegalCall;
        result = moveEmbeddedOverlays(image.get(), dataset);
        if (result.bad())
            return result;
    }

    // For the toolkit's image the depth is its own bit depth; for stored values it is Bits Stored.
    // Neither frame conversion takes more than 16 bits.
    const int depth = image ? image->getDepth() : stored.bitsStored;
    if (depth > 16)
        return EC_J2KUnsupportedBitDepth;

    DcmPixelItem* offsetTable = nullptr;
    DcmPixelSequence* sequence = newPixelSequence(offsetTable);
    DcmOffsetList offsetList;

    // A missing Samples per Pixel counts as 1 in the size below.
    Uint16 samplesPerPixel = 1;
    if (dataset->findAndGetUint16(DCM_SamplesPerPixel, samplesPerPixel).bad())
        samplesPerPixel = 1;
    const unsigned long frames = image ? image->getFrameCount() : stored.frames;
    const unsigned long width = image ? image->getWidth() : stored.width;
    const unsigned long height = image ? image->getHeight() : stored.height;
    // Uncompressed size in bytes at the coded depth: 512 × 512 pixels at depth 12, with 1 frame
    // and 1 sample, give 262,144 × 12 / 8 = 393,216.
    const double uncompressedSize = double(height) * width * depth * frames * samplesPerPixel / 8.0;

    Uint64 compressedTotal = 0;
    // Frames are appended in order, and the loop stops at the first failure.
    for (unsigned long frame = 0; frame < frames && result.good(); ++frame) {
        Uint64 compressedSize = 0;
        if (image)
            result = compressRenderedFrame(sequence, image.get(), photometric, offsetList, compressedSize, cp,
                                           Uint32(frame), rp);
        else
            result = compressStoredFrame(sequence, pixelData, stored, photometric, offsetList, compressedSize, cp,
                                         Uint32(frame), rp);
        compressedTotal += compressedSize;
    }

    // A failed frame discards the whole sequence, with its offset table and the frames already
    // stored, and leaves pixSeq null.
    if (result.bad()) {
        delete sequence;
        pixSeq = nullptr;
        return result;
    }
    pixSeq = sequence;
    // Without the codec parameter's request, the offset table item stays empty.
    if (cp && cp->getCreateOffsetTable())
        result = offsetTable->createOffsetTable(offsetList);
    if (result.good())
        result = dataset->putAndInsertUint16(DCM_BitsAllocated, depth < 9 ? 8 : 16);
    if (result.good())
        result = dataset->putAndInsertUint16(DCM_BitsStored, Uint16(depth));
    if (result.good())
        result = dataset->putAndInsertUint16(DCM_HighBit, Uint16(depth - 1));
    // 393,216 bytes coded into 98,304 give a ratio of 4; with no compressed bytes the ratio stays
    // 0.
    if (compressedTotal > 0)
        compressionRatio = uncompressedSize / double(compressedTotal);
    return result;
}

// Opens all frames (start 0, count 0) of native little-endian explicit data with the rendering
// flags above; the caller owns the returned image and must check its status.
DicomImage* DJ2KEncoderBase::openRenderedImage(DcmItem* dataset)
{
    return new DicomImage(dataset, EXS_LittleEndianExplicit, kRenderedImageFlags, 0, 0);
}

bool DJ2KEncoderBase::readStoredImage(DcmItem* dataset, const OFString& photometric, Uint32 length,
                                      StoredImage& image)
{
    // Resets the output, so a refusal never leaves values from an earlier call.
    image = StoredImage();
    // The coder reads 8-bit samples byte by byte from the toolkit's words,
    // which is stream order only on a little-endian host.
    if (gLocalByteOrder != EBO_LittleEndian)
        return false;
    const bool monochrome = photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
    const bool colour = photometric == "RGB" || photometric == "YBR_FULL";
    if (!monochrome && !colour)
        return false;

    Uint16 highBit = 0, pixelRepresentation = 0, planarConfiguration = 0;
    // Every geometry and pixel attribute must be present; a missing one sends the image to the
    // toolkit.
    if (dataset->findAndGetUint16(DCM_Rows, image.height).bad()
        || dataset->findAndGetUint16(DCM_Columns, image.width).bad()
        || dataset->findAndGetUint16(DCM_SamplesPerPixel, image.samplesPerPixel).bad()
        || dataset->findAndGetUint16(DCM_BitsAllocated, image.bitsAllocated).bad()
        || dataset->findAndGetUint16(DCM_BitsStored, image.bitsStored).bad()
        || dataset->findAndGetUint16(DCM_HighBit, highBit).bad()
        || dataset->findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation).bad())
        return false;
    // Colour models need exactly 3 samples and monochrome exactly 1, and an empty image is
    // refused.
    if (image.width == 0 || image.height == 0 || image.samplesPerPixel != (colour ? 3 : 1))
        return false;
    // Colour data also needs a readable Planar Configuration of 0 or 1 and unsigned samples.
    if (colour && (dataset->findAndGetUint16(DCM_PlanarConfiguration, planarConfiguration).bad()
                   || planarConfiguration > 1 || pixelRepresentation != 0))
        return false;
    image.isSigned = pixelRepresentation != 0;
    image.colorByPlane = planarConfiguration == 1;

    // 8 bits in 8, or more than 8 (up to 16) in 16 from the lowest bit: the
    // toolkit hands these over as stored (masked to Bits Stored and sign
    // extended) in a sample type of the allocated width. Narrower values in
    // wider words would come back in a narrower type.
    const bool eightBits = image.bitsAllocated == 8 && image.bitsStored == 8;
    const bool wideBits = image.bitsAllocated == 16 && image.bitsStored > 8 && image.bitsStored <= 16;
    // High Bit must sit just under Bits Stored. 12 bits stored in 16 with High Bit 11 are read
    // directly, while High Bit 15 with 12 bits stored goes to the toolkit.
    if ((!eightBits && !wideBits) || highBit != image.bitsStored - 1)
        return false;

    // No Number of Frames means one frame; a value that cannot be read or is below 1 is refused.
    Sint32 frames = 1;
    if (dataset->tagExists(DCM_NumberOfFrames)
        && (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1))
        return false;
    image.frames = Uint32(frames);
    // 512 × 512 RGB at 8 bits gives 786,432 bytes per frame, and the buffer must hold that many
    // for every frame.
    const Uint64 frameBytes = Uint64(image.width) * image.height * image.samplesPerPixel * (image.bitsAllocated / 8);
    if (Uint64(length) < frameBytes * image.frames)
        return false;

    // Overlays kept in unused bits of the pixel data must be moved out by the
    // toolkit's image first; any overlay group sends the image that way.
    for (unsigned long i = 0; i < dataset->card(); ++i) {
        const Uint16 group = dataset->getElement(i)->getGTag();
        if (group >= 0x6000 && group <= 0x60FF)
            return false;
    }
    return true;
}

OFCondition DJ2KEncoderBase::storedFrameToImage(const Uint16* pixelData, const StoredImage& stored,
                                                const OFString& photometric, Uint32 frame,
                                                const opj_cparameters_t& parameters, opj_image_t*& image)
{
    const Uint16 components = stored.samplesPerPixel;
    const Uint64 samples = Uint64(stored.width) * stored.height;
    // The codestream's precision is Bits Stored, which every value below fits
    // in: a decoder that trusts the codestream then keeps Bits Stored as sent.
    OFCondition result = createImage(photometric, components, stored.width, stored.height, stored.bitsStored,
                                     stored.isSigned, parameters, image);
    if (result.bad())
        return result;
    if (stored.bitsAllocated == 8) {
        // Reading bytes out of the word buffer gives stream order because readStoredImage accepts
        // only little-endian hosts. Each frame takes samples × components bytes.
        const Uint8* bytes = reinterpret_cast<const Uint8*>(pixelData) + Uint64(frame) * samples * components;
        for (Uint16 c = 0; c < components; ++c) {
            OPJ_INT32* target = image->comps[c].data;
            // Planar data and single-sample data are contiguous per component; interleaved data
            // steps by components from offset c.
            if (stored.colorByPlane || components == 1) {
                copyPlane(target, bytes + Uint64(c) * samples, samples);
            } else {
                const Uint8* source = bytes + c;
                for (Uint64 i = 0; i < samples; ++i)
                    target[i] = OPJ_INT32(source[i * components]);
            }
        }
        return EC_Normal;
    }

    // Bits above Bits Stored may hold anything (overlays of old files): the
    // value is the stored bits alone, sign-extended when signed.
    const Uint32 mask = stored.bitsStored == 16 ? 0xFFFFu : (1u << stored.bitsStored) - 1u;
    const OPJ_INT32 signBit = OPJ_INT32(1) << (stored.bitsStored - 1);
    // The offset counts 16-bit words, and each frame holds samples × components of them.
    const Uint16* words = pixelData + Uint64(frame) * samples * components;
    for (Uint16 c = 0; c < components; ++c) {
        OPJ_INT32* target = image->comps[c].data;
        // Planar data starts plane c at c × samples with stride 1; interleaved data starts at c
        // with stride components.
        const Uint16* source = stored.colorByPlane ? words + Uint64(c) * samples : words + c;
        const Uint64 stride = stored.colorByPlane ? 1 : components;
        if (stored.isSigned) {
            for (Uint64 i = 0; i < samples; ++i) {
                const OPJ_INT32 value = OPJ_INT32(source[i * stride] & mask);
                target[i] = (value ^ signBit) - signBit;
            }
        } else {
            for (Uint64 i = 0; i < samples; ++i)
                target[i] = OPJ_INT32(source[i * stride] & mask);
        }
    }
    return EC_Normal;
}

OFCondition DJ2KEncoderBase::compressStoredFrame(DcmPixelSequence* pixSeq, const Uint16* pixelData,
                                                 const StoredImage& stored, const OFString& photometric,
                                                 DcmOffsetList& offsetList, Uint64& compressedSize,
                                                 const DJ2KCodecParameter* cp, Uint32 frame,
                                                 const DJ2KRepresenatationParameter* rp) const
{
    compressedSize = 0;
    const bool lossless = supportedTransferSyntax() == EXS_JPEG2000LosslessOnly || rp->useLosslessProcess();
    opj_cparameters_t parameters;
    // On this path the lossy default PSNR follows Bits Allocated.
    setCompressionParameters(parameters, lossless, rp->getNearlosslessPSNR(), stored.bitsAllocated == 16, cp);
    // With the EXS_JPEG2000 syntax the coder is asked for no multiple component transform (tcp_mct
    // 0).
    if (supportedTransferSyntax() == EXS_JPEG2000)
        parameters.tcp_mct = 0;
    opj_image_t* opjImage = nullptr;
    OFCondition result = storedFrameToImage(pixelData, stored, photometric, frame, parameters, opjImage);
    if (result.bad())
        return result;
    // The output buffer is the native frame plus 1024 bytes, and a codestream that does not fit
    // fails in compressImage. A refused encoder setup is reported as EC_MemoryExhausted on this
    // path.
    const Uint64 frameBytes =
        Uint64(stored.width) * stored.height * stored.samplesPerPixel * (stored.bitsAllocated / 8);
    return compressAndStore(opjImage, parameters, frameBytes + 1024, EC_MemoryExhausted, pixSeq, offsetList,
                            compressedSize, cp);
}

OFCondition DJ2KEncoderBase::compressRenderedFrame(DcmPixelSequence* pixSeq, DicomImage* image,
                                                   const OFString& photometric, DcmOffsetList& offsetList,
                                                   Uint64& compressedSize, const DJ2KCodecParameter* cp,
                                                   Uint32 frame, const DJ2KRepresenatationParameter* rp) const
{
    compressedSize = 0;
    // The frame is built from the toolkit's intermediate data; without it nothing can be coded.
    const DiPixel* inter = image->getInterData();
    if (!inter)
        return EC_IllegalCall;
    // Here the sample width of the intermediate data decides the lossy default PSNR.
    const bool sixteenBit = inter->getRepresentation() == EPR_Uint16 || inter->getRepresentation() == EPR_Sint16;
    const bool lossless = supportedTransferSyntax() == EXS_JPEG2000LosslessOnly || rp->useLosslessProcess();
    opj_cparameters_t parameters;
    setCompressionParameters(parameters, lossless, rp->getNearlosslessPSNR(), sixteenBit, cp);
    if (supportedTransferSyntax() == EXS_JPEG2000)
        parameters.tcp_mct = 0;

    opj_image_t* opjImage = nullptr;
    OFCondition result = renderedFrameToImage(image, photometric, frame, parameters, opjImage);
    if (result.bad())
        return result;
    // A 512 × 512 image with 3 planes of 8-bit data gives 786,432 bytes, plus 1024 for the output
    // buffer.
    const Uint64 frameBytes = Uint64(image->getWidth()) * image->getHeight() * inter->getPlanes() * (sixteenBit ? 2 : 1);
    return compressAndStore(opjImage, parameters, frameBytes + 1024, EC_MemoryExhausted, pixSeq, offsetList,
                            compressedSize, cp);
}

OFCondition DJ2KEncoderBase::renderedFrameToImage(DicomImage* image, const OFString& photometric, Uint32 frame,
                                                  const opj_cparameters_t& parameters, opj_image_t*& opjImage)
{
    opjImage = nullptr;
    const int bitsPerSample = image->getDepth();
    // Accepts only depths from 1 to 16 bits, which the codestream precision is set from.
    if (bitsPerSample < 1 || bitsPerSample > 16)
        return EC_J2KUnsupportedBitDepth;
    const DiPixel* inter = image->getInterData();
    if (!inter || !inter->getData())
        return EC_IllegalCall;
    const int planes = inter->getPlanes();
    // Grey images have 1 plane and colour images 3; any other count is refused.
    if (planes != 1 && planes != 3)
        return EC_IllegalCall;

    Uint32 bytes = 0;
    bool isSigned = false;
    // Only 8- and 16-bit representations are coded; 32-bit intermediate data is refused as an
    // unsupported depth.
    switch (inter->getRepresentation()) {
    case EPR_Uint8: bytes = 1; break;
    case EPR_Sint8: bytes = 1; isSigned = true; break;
    case EPR_Uint16: bytes = 2; break;
    case EPR_Sint16: bytes = 2; isSigned = true; break;
    default: return EC_J2KUnsupportedBitDepth;
    }

    const Uint16 width = Uint16(image->getWidth());
    const Uint16 height = Uint16(image->getHeight());
    const Uint64 pixelsPerFrame = Uint64(width) * height;
    // Each plane of the intermediate data holds the frames one after another, so frame f starts at
    // f × width × height. Frame 2 of 256 × 256 frames starts at 131,072 and must end by 196,608
    // within getCount.
    const Uint64 start = Uint64(frame) * pixelsPerFrame;
    if (start + pixelsPerFrame > inter->getCount())
        return EC_IllegalCall;

    const void* planeData[3] = {nullptr, nullptr, nullptr};
    if (planes == 3) {
        // For colour images the intermediate data is an array of plane pointers.
        const void* const* array = static_cast<const void* const*>(inter->getData());
        for (int c = 0; c < 3; ++c)
            planeData[c] = array[c];
    } else {
        planeData[0] = inter->getData();
    }

    // The toolkit already holds the frame as planes, which is what the coder
    // takes: copy each plane straight into its component.
    OFCondition result = createImage(photometric, Uint16(planes), width, height, Uint16(bitsPerSample), isSigned,
                                     parameters, opjImage);
    if (result.bad())
        return result;
    for (int c = 0; c < planes; ++c) {
        OPJ_INT32* target = opjImage->comps[c].data;
        switch (inter->getRepresentation()) {
        case EPR_Uint8: copyPlane(target, static_cast<const Uint8*>(planeData[c]) + start, pixelsPerFrame); break;
        case EPR_Sint8: copyPlane(target, static_cast<const Sint8*>(planeData[c]) + start, pixelsPerFrame); break;
        case EPR_Uint16: copyPlane(target, static_cast<const Uint16*>(planeData[c]) + start, pixelsPerFrame); break;
        // Only EPR_Sint16 reaches here, because the other representations returned above.
        default: copyPlane(target, static_cast<const Sint16*>(planeData[c]) + start, pixelsPerFrame); break;
        }
    }
    return EC_Normal;
}

OFCondition DJ2KEncoderBase::losslessRawEncode(const Uint16* pixelData, Uint32 length, DcmItem* dataset,
                                               const DJ2KRepresenatationParameter* rp, DcmPixelSequence*& pixSeq,
                                               const DJ2KCodecParameter* cp, double& compressionRatio) const
{
    compressionRatio = 0.0;
    // Every attribute read here is required; the first one missing ends the call with its error.
    Uint16 bitsAllocated = 0, bitsStored = 0, samplesPerPixel = 0, columns = 0, rows = 0, pixelRepresentation = 0;
    OFString photometric;
    OFCondition result = dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_BitsStored, bitsStored);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_SamplesPerPixel, samplesPerPixel);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_Columns, columns);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_Rows, rows);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation);
    if (result.good())
        result = dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (result.bad())
        return result;
    // A missing, unreadable or non-positive Number of Frames counts as one frame.
    Sint32 frames = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;

    Uint16 planarConfiguration = 0;
    // Planar Configuration is needed, and then required, only for more than one sample per pixel.
    if (samplesPerPixel > 1) {
        result = dataset->findAndGetUint16(DCM_PlanarConfiguration, planarConfiguration);
        if (result.bad())
            return result;
    }

    Uint32 bytesPerSample = 0;
    // Samples must fill whole bytes. Other allocations, such as 12 or 1, go to the rendered path
    // when their colour model allows and are refused otherwise.
    switch (bitsAllocated) {
    case 8: bytesPerSample = 1; break;
    case 16: bytesPerSample = 2; break;
    case 32: bytesPerSample = 4; break;
    default:
        if (isRenderable(photometric))
            return renderedEncode(pixelData, length, dataset, rp, pixSeq, cp, compressionRatio);
        return EC_J2KUnsupportedImageType;
    }
    if (columns == 0 || rows == 0 || samplesPerPixel == 0)
        return EC_J2KUnsupportedImageType;

    // 512 × 512 pixels with one sample of 16 bits give 524,288 bytes per frame, and the buffer
    // must hold that for every frame.
    const Uint64 frameSize = Uint64(bytesPerSample) * samplesPerPixel * rows * columns;
    if (!pixelData || Uint64(length) < frameSize * Uint64(frames))
        return EC_J2KUncompressedBufferTooSmall;

    DcmPixelItem* offsetTable = nullptr;
    DcmPixelSequence* sequence = newPixelSequence(offsetTable);
    DcmOffsetList offsetList;

    const Uint8* bytes = reinterpret_cast<const Uint8*>(pixelData);
    std::vector<Uint8> swapped;
    if (gLocalByteOrder == EBO_BigEndian && bitsAllocated == 8) {
        // 8-bit samples sit in 16-bit words in host order; the coder wants them
        // in stream order. Work on a copy so the caller's data stays as it was.
        swapped.assign(bytes, bytes + length);
        // Swaps the bytes of each 16-bit word of the copy.
        swapIfNecessary(EBO_LittleEndian, gLocalByteOrder, swapped.data(), length, sizeof(Uint16));
        bytes = swapped.data();
    }

    // The size is counted at Bits Stored, not Bits Allocated: 512 × 512 at 12 bits gives 393,216
    // bytes, though 524,288 are coded.
    const double uncompressedSize = double(frames) * columns * rows * samplesPerPixel * bitsStored / 8.0;
    Uint64 compressedTotal = 0;
    // Frame f starts f × frameSize bytes into the buffer, and the loop stops at the first failure.
    for (Sint32 frame = 0; frame < frames && result.good(); ++frame) {
        Uint64 compressedSize = 0;
        result = compressRawFrame(bytes + Uint64(frame) * frameSize, bitsAllocated, columns, rows, samplesPerPixel,
                                  planarConfiguration, pixelRepresentation != 0, photometric, sequence, offsetList,
                                  compressedSize, cp);
        compressedTotal += compressedSize;
    }
    // Cleanup matches the rendered path; this path leaves the dataset's pixel attributes
    // unchanged.
    if (result.bad()) {
        delete sequence;
        pixSeq = nullptr;
        return result;
    }
    pixSeq = sequence;
    if (cp && cp->getCreateOffsetTable())
        result = offsetTable->createOffsetTable(offsetList);
    if (compressedTotal > 0)
        compressionRatio = uncompressedSize / double(compressedTotal);
    return result;
}

OFCondition DJ2KEncoderBase::compressRawFrame(const Uint8* frameBytes, Uint16 bitsAllocated, Uint16 columns,
                                              Uint16 rows, Uint16 samplesPerPixel, Uint16 planarConfiguration,
                                              bool isSigned, const OFString& photometric, DcmPixelSequence* pixSeq,
                                              DcmOffsetList& offsetList, Uint64& compressedSize,
                                              const DJ2KCodecParameter* cp) const
{
    compressedSize = 0;
    opj_cparameters_t parameters;
    // Coding here is always lossless with no PSNR; samples wider than 8 bits count as 16-bit for
    // the parameter defaults.
    setCompressionParameters(parameters, true, 0, bitsAllocated > 8, cp);
    // With the lossless-only syntax the coder is asked for no multiple component transform.
    if (supportedTransferSyntax() == EXS_JPEG2000LosslessOnly)
        parameters.tcp_mct = 0;

    opj_image_t* image = nullptr;
    // The codestream precision is Bits Allocated, not Bits Stored, because the whole allocated
    // sample is coded.
    OFCondition result = frameToImage(frameBytes, planarConfiguration != 0, photometric, samplesPerPixel, columns,
                                      rows, bitsAllocated, isSigned, parameters, image);
    if (result.bad())
        return result;

    // The output buffer is the native frame plus 1024 bytes; on this path a refused encoder setup
    // is reported as EC_CorruptedData.
    const Uint64 outputSize = Uint64(columns) * rows * (bitsAllocated / 8) * samplesPerPixel + 1024;
    return compressAndStore(image, parameters, outputSize, EC_CorruptedData, pixSeq, offsetList, compressedSize, cp);
}

OFCondition DJ2KEncoderBase::frameToImage(const Uint8* frameBytes, bool colorByPlane, const OFString& photometric,
                                          Uint16 components, Uint16 width, Uint16 height, Uint16 bitsPerSample,
                                          bool isSigned, const opj_cparameters_t& parameters, opj_image_t*& image)
{
    image = nullptr;
    // Samples must be whole bytes, and zero bits or zero components are refused before anything is
    // allocated.
    if (bitsPerSample % 8 != 0 || bitsPerSample == 0 || components == 0)
        return EC_IllegalCall;

    OFCondition result =
        createImage(photometric, components, width, height, bitsPerSample, isSigned, parameters, image);
    if (result.bad())
        return result;

    const Uint64 samples = Uint64(width) * height;
    const Uint32 bytes = bitsPerSample / 8;
    // Unsigned 8-bit data takes this loop, which chooses the layout once per component.
    if (bytes == 1 && !isSigned) {
        // The common case of 8-bit colour and grey images, without a branch per sample.
        for (Uint16 c = 0; c < components; ++c) {
            OPJ_INT32* target = image->comps[c].data;
            const Uint8* source = colorByPlane ? frameBytes + Uint64(c) * samples : frameBytes + c;
            const Uint64 stride = colorByPlane ? 1 : components;
            for (Uint64 i = 0; i < samples; ++i)
                target[i] = OPJ_INT32(source[i * stride]);
        }
        return EC_Normal;
    }
    for (Uint16 c = 0; c < components; ++c) {
        OPJ_INT32* target = image->comps[c].data;
        for (Uint64 i = 0; i < samples; ++i) {
            // The sample sits at c × samples + i for planar data or at i × components + c for
            // interleaved data, times the byte width.
            const Uint64 index = colorByPlane ? Uint64(c) * samples + i : i * components + c;
            const Uint8* s = frameBytes + index * bytes;
            OPJ_INT32 value = 0;
            if (bytes == 1) {
                value = isSigned ? OPJ_INT32(Sint8(s[0])) : OPJ_INT32(s[0]);
            } else if (bytes == 2) {
                // memcpy reads a word that may be unaligned, in host byte order; signed values are
                // sign-extended, so 0xFFFE becomes −2.
                Uint16 word;
                std::memcpy(&word, s, 2);
                value = isSigned ? OPJ_INT32(Sint16(word)) : OPJ_INT32(word);
            } else {
                Uint32 dword;
                std::memcpy(&dword, s, 4);
                value = OPJ_INT32(dword);
            }
            target[i] = value;
        }
    }
    return EC_Normal;
}

OFCondition DJ2KEncoderBase::compressAndStore(opj_image_t* image, opj_cparameters_t& parameters, Uint64 outputSize,
                                              const OFCondition& setupRefused, DcmPixelSequence* pixSeq,
                                              DcmOffsetList& offsetList, Uint64& compressedSize,
                                              const DJ2KCodecParameter* cp) const
{
    // A failed allocation is reported as EC_MemoryExhausted rather than thrown.
    std::unique_ptr<Uint8[]> output(new (std::nothrow) Uint8[outputSize]);
    if (!output) {
        // This call takes over the image: it is destroyed here when the buffer cannot be allocated
        // and is otherwise passed on to compressImage.
        opj_image_destroy(image);
        return EC_MemoryExhausted;
    }
    Uint64 written = 0;
    OFCondition result = compressImage(image, parameters, output.get(), outputSize, setupRefused, written);
    if (result.good()) {
        compressedSize = written;
        // The codestream is stored as one frame, split by the codec parameter's fragment size (0
        // without one), and its offsets are added to offsetList for the offset table.
        result = pixSeq->storeCompressedFrame(offsetList, output.get(), Uint32(written),
                                              cp ? cp->getFragmentSize() : 0);
    }
    return result;
}

OFCondition DJ2KEncoderBase::compressImage(opj_image_t* image, opj_cparameters_t& parameters, Uint8* output,
                                           Uint64 outputSize, const OFCondition& setupRefused, Uint64& written) const
{
    written = 0;
    // r gathers the image, codec and stream of this call; the image is placed in it before
    // anything can fail.
    OpjResources r;
    r.image = image;
    r.codec = opj_create_compress(OPJ_CODEC_J2K);
    if (!r.codec)
        return EC_MemoryExhausted;
    // All library messages are discarded, so failures show only through the return values below.
    opj_set_info_handler(r.codec, opjDiscardMessage, nullptr);
    opj_set_warning_handler(r.codec, opjDiscardMessage, nullptr);
    opj_set_error_handler(r.codec, opjDiscardMessage, nullptr);
    // The library refuses more resolution levels than the smallest side of the
    // image can hold (a 16×16 icon allows 5, not the default 6).
    const OPJ_UINT32 smallestSide = std::min(image->x1 - image->x0, image->y1 - image->y0);
    // A 20 × 40 frame with 6 levels: 1 << 5 = 32 exceeds 20, so 5 levels remain, and 1 << 4 = 16
    // fits.
    while (parameters.numresolution > 1 && (OPJ_UINT32(1) << (parameters.numresolution - 1)) > smallestSide)
        --parameters.numresolution;
    // The caller chooses the condition for a refused setup.
    if (!opj_setup_encoder(r.codec, &parameters, image))
        return setupRefused;

    DecodeData out;
    out.data = output;
    out.size = outputSize;
    // The library collects the codestream in its own stream buffer and hands
    // it over in chunks; a frame-sized buffer would only add page faults and
    // one more copy of the whole codestream.
    r.stream = createMemoryStream(&out, unsigned(std::min<Uint64>(outputSize, kEncodeStreamBuffer)), false);
    if (!r.stream)
        return EC_MemoryExhausted;
    // A failed start is reported as EC_CorruptedData; a failed encode or finish is reported as
    // EC_InvalidStream.
    if (!opj_start_compress(r.codec, image, r.stream))
        return EC_CorruptedData;
    if (!opj_encode(r.codec, r.stream))
        return EC_InvalidStream;
    // Finishing writes the rest of the codestream; when it no longer fits the
    // output buffer the codestream is incomplete and must not be stored.
    if (!opj_end_compress(r.codec, r.stream))
        return EC_InvalidStream;
    // The memory stream has advanced out.offset bytes into output, which is the codestream's
    // length.
    written = out.offset;
    return EC_Normal;
}
