/*
 * Decodes JPEG 2000 encapsulated pixel data with OpenJPEG, either all frames into a native element
 * (decode) or one frame into a caller's buffer (decodeFrame). Both first read the image attributes
 * into ImageProperties. decodeOneFrame then gathers a frame's fragments and joins them into one
 * codestream. decodeCodestream checks that codestream against the attributes and copies its
 * components in the dataset's sample width and planar layout. decodeOneFrame moves a shared item
 * index past each frame it uses, so the next frame starts where the last one ended. After a full
 * decode, Photometric Interpretation, Number of Frames and, if the settings ask, the SOP Instance
 * UID are updated; both encode forms are refused.
 */
#include "dicom/codec/DJ2KDecoderBase.h"

#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KErrors.h"
#include "dicom/codec/DJ2KMemoryStream.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmdata/dcvrpobw.h>

#include <openjpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Buffer size in bytes handed to the memory stream that OpenJPEG reads from.
const unsigned int kDecodeStreamBuffer = 1048576;

// Image attributes that decoding needs, read from the dataset that holds
// the pixel data.
struct ImageProperties
{
    Uint16 samplesPerPixel = 0;
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 bitsStored = 0;
    Uint16 bitsAllocated = 0;
    Uint16 highBit = 0;
    bool isSigned = false; // Pixel Representation 1
    // Frame count after clamping to the items present; at least 1.
    Sint32 frames = 1;
    // Whether Number of Frames was in the dataset, which decides whether decode writes it back.
    bool framesPresent = false;
    // 1 or 2: the storage width of one sample, from Bits Stored and Bits Allocated.
    Uint32 bytesPerSample = 1;

    // Bytes of one decoded frame, e.g. 2 x 512 x 512 x 1 = 524288 for 16-bit monochrome 512 by
    // 512; a colour frame counts three samples per pixel.
    Uint64 frameSize() const
    {
        return Uint64(bytesPerSample) * rows * columns * samplesPerPixel;
    }
};

// Reads and checks the attributes decoding needs. Absent ones give EC_TagNotFound, and other
// errors come from anything but one or three samples, a zero size, or Bits Stored outside 1 to 16.
// High Bit is demanded only when needHighBit is set.
OFCondition readProperties(DcmItem* dataset, DcmPixelSequence* pixSeq, bool needHighBit, ImageProperties& p)
{
    OFCondition result = dataset->findAndGetUint16(DCM_SamplesPerPixel, p.samplesPerPixel);
    if (result.bad())
        return EC_TagNotFound;
    if (p.samplesPerPixel != 1 && p.samplesPerPixel != 3)
        return EC_InvalidTag;
    if (dataset->findAndGetUint16(DCM_Rows, p.rows).bad() || dataset->findAndGetUint16(DCM_Columns, p.columns).bad())
        return EC_TagNotFound;
    if (p.rows == 0 || p.columns == 0)
        return EC_InvalidTag;
    if (dataset->findAndGetUint16(DCM_BitsStored, p.bitsStored).bad()
        || dataset->findAndGetUint16(DCM_BitsAllocated, p.bitsAllocated).bad())
        return EC_TagNotFound;
    if (needHighBit && dataset->findAndGetUint16(DCM_HighBit, p.highBit).bad())
        return EC_TagNotFound;
    if (p.bitsStored < 1 || p.bitsStored > 16)
        return EC_J2KUnsupportedBitDepth;
    // e.g. Bits Stored 12 in Bits Allocated 16 gives 2; Bits Stored 8 in Bits Allocated 8 gives 1.
    p.bytesPerSample = (p.bitsStored > 8 || p.bitsAllocated > 8) ? 2 : 1;
    Uint16 representation = 0;
    // An absent Pixel Representation counts as unsigned.
    p.isSigned = dataset->findAndGetUint16(DCM_PixelRepresentation, representation).good() && representation == 1;

    Sint32 frames = 0;
    p.framesPresent = dataset->findAndGetSint32(DCM_NumberOfFrames, frames).good();
    p.frames = p.framesPresent ? frames : 1;
    // Example: Number of Frames 10 with five items (table plus four) gives 4 frames. Without a
    // sequence, items is 0 and the count ends at 1 below.
    const Sint32 items = pixSeq ? Sint32(pixSeq->card()) : 0;
    // Item 0 is the offset table: a frame count beyond the items cannot be real.
    if (p.frames >= items)
        p.frames = items - 1;
    // A zero or negative Number of Frames also ends here as 1.
    if (p.frames < 1)
        p.frames = 1;
    return EC_Normal;
}

// The data set's Pixel Representation says how the decoded samples are
// read. A codestream whose sign says otherwise (encoders that ignore Pixel
// Representation write signed CT as unsigned) keeps its bits: each sample is
// the prec-bit pattern the codestream holds, read with the data set's sign.
// pydicom and the standard's readers of the uncompressed result then see
// the same values.
OPJ_INT32 withDatasetSign(OPJ_INT32 value, const opj_image_comp_t& comp, bool datasetSigned)
{
    // Nothing changes when the signs agree or the precision is outside 1 to 31, where the shift
    // below is not used.
    if (bool(comp.sgnd) == datasetSigned || comp.prec < 1 || comp.prec > 31)
        return value;
    // e.g. prec 12 gives range 4096, so an unsigned 4095 read as signed becomes -1, and a signed
    // -1 read as unsigned becomes 4095.
    const OPJ_INT64 range = OPJ_INT64(1) << comp.prec;
    if (datasetSigned && value >= range / 2)
        return OPJ_INT32(value - range);
    if (!datasetSigned && value < 0)
        return OPJ_INT32(value + range);
    return value;
}

// Copies one component sample by sample with the dataset's sign; T narrows each value to the
// output width.
template <typename T>
OFCondition copyComponent(const opj_image_comp_t& comp, T* out, Uint64 count, bool datasetSigned)
{
    if (!out || count == 0)
        return EC_IllegalCall;
    for (Uint64 i = 0; i < count; ++i)
        out[i] = T(withDatasetSign(comp.data[i], comp, datasetSigned));
    return EC_Normal;
}

// Interleaves the three components as R, G, B per pixel (planar configuration 0); count is pixels,
// so 3 x count values are written.
template <typename T>
OFCondition copyRGBToRGB(const opj_image_t& image, T* out, Uint64 count)
{
    if (!out || count == 0)
        return EC_IllegalCall;
    const OPJ_INT32* r = image.comps[0].data;
    const OPJ_INT32* g = image.comps[1].data;
    const OPJ_INT32* b = image.comps[2].data;
    for (Uint64 i = 0; i < count; ++i) {
        *out++ = T(r[i]);
        *out++ = T(g[i]);
        *out++ = T(b[i]);
    }
    return EC_Normal;
}

// Writes all of red, then all of green, then all of blue (planar configuration 1), 3 x count
// values in total.
template <typename T>
OFCondition copyRGBToRGBPlanar(const opj_image_t& image, T* out, Uint64 count)
{
    if (!out || count == 0)
        return EC_IllegalCall;
    for (int c = 0; c < 3; ++c) {
        const OPJ_INT32* src = image.comps[c].data;
        for (Uint64 i = 0; i < count; ++i)
            *out++ = T(src[i]);
    }
    return EC_Normal;
}

OFCondition copyRGBUint8ToRGBUint8(const opj_image_t& image, Uint8* out, Uint64 count)
{
    return copyRGBToRGB<Uint8>(image, out, count);
}

OFCondition copyRGBUint8ToRGBUint8Planar(const opj_image_t& image, Uint8* out, Uint64 count)
{
    return copyRGBToRGBPlanar<Uint8>(image, out, count);
}

// The planar configuration chosen when neither the settings nor the dataset fix it: 1 only for the
// listed SOP classes, 0 otherwise.
Uint16 automaticPlanarConfiguration(const OFString& sopClass, const OFString& photometric)
{
    if (sopClass == "1.2.840.10008.5.1.1.30")
        return 1; // Hardcopy Color Image Storage
    if (photometric == "YBR_FULL"
        && (sopClass == "1.2.840.10008.5.1.4.1.1.3.1" || sopClass == "1.2.840.10008.5.1.4.1.1.6.1"))
        return 1; // ultrasound multi-frame and single-frame
    return 0;
}

// Decides the output layout of colour frames; monochrome always gets 0, and without codec
// parameters the restore rule applies.
Uint16 outputPlanarConfiguration(DcmItem* dataset, const DJ2KCodecParameter* cp, Uint16 samplesPerPixel)
{
    if (samplesPerPixel == 1)
        return 0;
    OFString sopClass;
    OFString photometric;
    dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    switch (cp ? cp->getPlanarConfiguration() : EJ2KPC_restore) {
    case EJ2KPC_restore: {
        // 2 stands for absent; any stored value above 1 is not a valid Planar Configuration, so
        // both fall back to the automatic choice.
        Uint16 stored = 2;
        if (dataset->findAndGetUint16(DCM_PlanarConfiguration, stored).bad())
            stored = 2;
        return stored > 1 ? automaticPlanarConfiguration(sopClass, photometric) : stored;
    }
    case EJ2KPC_auto:
        return automaticPlanarConfiguration(sopClass, photometric);
    case EJ2KPC_colorByPixel:
        return 0;
    case EJ2KPC_colorByPlane:
        return 1;
    }
    // Reached only for enum values outside the four cases.
    return 0;
}

bool startsCodestream(DcmPixelItem* item)
{
    Uint8* bytes = nullptr;
    if (!item || item->getLength() < 4 || item->getUint8Array(bytes).bad() || !bytes)
        return false;
    // SOC marker followed by SIZ: the first bytes of every JPEG 2000 codestream.
    return bytes[0] == 0xFF && bytes[1] == 0x4F && bytes[2] == 0xFF && bytes[3] == 0x51;
}

// Items that make up frame `frameNo`, counted from `currentItem`; 0 when
// they cannot be determined.
Uint32 countFragments(DcmPixelSequence* pixSeq, const DJ2KCodecParameter* cp, Uint32 frameNo, Uint32 currentItem,
                      Sint32 frames)
{
    // Rules in order: the only or last frame takes all remaining items; with one item per frame
    // the answer is 1; otherwise the offset table decides, and failing that a scan for the next
    // codestream start.
    const Uint32 items = Uint32(pixSeq->card());
    if (currentItem >= items)
        return 0;
    if (frames == 1 || frameNo == Uint32(frames) - 1)
        return items - currentItem;
    // e.g. 3 frames in 4 items: item 0 is the table, so each frame has exactly one item.
    if (items == Uint32(frames) + 1)
        return 1;

    if (!(cp && cp->getIgnoreOffsetTable())) {
        DcmPixelItem* table = nullptr;
        Uint8* tableBytes = nullptr;
        // The table is used only when it holds exactly one 4-byte entry per frame.
        if (pixSeq->getItem(table, 0).good() && table && table->getLength() == Uint32(4 * frames)
            && table->getUint8Array(tableBytes).good() && tableBytes) {
            // Entry frameNo + 1 is the little-endian offset of the next frame; it exists because
            // the last frame returned above.
            const Uint8* e = tableBytes + 4 * (frameNo + 1);
            const Uint32 nextOffset = Uint32(e[0]) | (Uint32(e[1]) << 8) | (Uint32(e[2]) << 16) | (Uint32(e[3]) << 24);
            Uint64 sum = 0;
            for (Uint32 i = 1; i < items && sum < nextOffset; ++i) {
                DcmPixelItem* item = nullptr;
                if (pixSeq->getItem(item, i).bad() || !item)
                    break;
                // Each item adds its length plus 8 bytes of item tag and length, which is how
                // table offsets are measured; e.g. items of 1000 and 2000 bytes put the next frame
                // at 3016. A sum that passes the offset without meeting it ends the loop and falls
                // to the scan.
                sum += Uint64(item->getLength()) + 8;
                if (sum == nextOffset && i >= currentItem)
                    return i - currentItem + 1;
            }
        }
    }

    // No usable offset table: the next frame begins at the next item that
    // starts a codestream.
    for (Uint32 i = currentItem + 1; i < items; ++i) {
        DcmPixelItem* item = nullptr;
        // A missing or too short item leaves the count unknown (0).
        if (pixSeq->getItem(item, i).bad() || !item || item->getLength() < 4)
            return 0;
        if (startsCodestream(item))
            return i - currentItem;
    }
    // No later item starts a codestream.
    return 0;
}

// Some writers store a JP2 file (signature and header boxes around the
// codestream) in the fragments instead of the bare codestream.
bool isJp2File(const Uint8* bytes, Uint64 length)
{
    static const Uint8 signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    // Data shorter than the 12-byte signature is never taken for a JP2 file.
    return length >= sizeof(signature) && std::memcmp(bytes, signature, sizeof(signature)) == 0;
}

// Whether the codestream's default coding style applies the multiple
// component transform, which OpenJPEG reverses while decoding.
bool usesComponentTransform(opj_codec_t* codec)
{
    // The info is read after the header and freed before returning; no info counts as no
    // transform.
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (!info)
        return false;
    const bool transformed = info->m_default_tile_info.mct != 0;
    opj_destroy_cstr_info(&info);
    return transformed;
}

bool isComponentTransformModel(const OFString& photometric)
{
    return photometric == "YBR_RCT" || photometric == "YBR_ICT";
}

// The colour model of the decoded samples. YBR_RCT and YBR_ICT name the
// component transform of the codestream: once reversed the samples are RGB.
// Without the transform the samples cannot be described by either name.
OFCondition decodedColorModel(const OFString& stored, bool transformed, OFString& decoded)
{
    // e.g. stored YBR_RCT with the transform gives RGB, YBR_RCT without it is a mismatch, and
    // YBR_FULL or MONOCHROME2 pass through unchanged.
    if (isComponentTransformModel(stored)) {
        if (!transformed)
            return EC_J2KImageDataMismatch;
        decoded = "RGB";
        return EC_Normal;
    }
    decoded = stored;
    return EC_Normal;
}

// Decodes one joined codestream into frameBuffer, which must hold p.frameSize() bytes, and reports
// in transformed whether the codestream used the component transform.
OFCondition decodeCodestream(Uint8* codestream, Uint64 length, const ImageProperties& p, Uint16 planarConfiguration,
                             Uint8* frameBuffer, bool& transformed)
{
    DecodeData input;
    input.data = codestream;
    input.size = length;
    OpjResources r;
    r.stream = createMemoryStream(&input, kDecodeStreamBuffer, true);
    // Data with the JP2 signature goes to the JP2 reader, and a bare codestream goes to the J2K
    // one.
    r.codec = opj_create_decompress(isJp2File(codestream, length) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!r.stream || !r.codec)
        return EC_CorruptedData;
    // OpenJPEG's messages are dropped; failures come back only as the conditions below.
    opj_set_info_handler(r.codec, opjDiscardMessage, nullptr);
    opj_set_warning_handler(r.codec, opjDiscardMessage, nullptr);
    opj_set_error_handler(r.codec, opjDiscardMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(r.codec, &parameters))
        return EC_CorruptedData;
    if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image)
        return EC_CorruptedData;
    // The header's image must match Columns, Rows and Samples per Pixel, so a codestream of
    // another size is refused before any samples are decoded.
    if (r.image->x1 != p.columns || r.image->y1 != p.rows || r.image->numcomps != p.samplesPerPixel)
        return EC_J2KImageDataMismatch;
    // Read from the header before decoding; only three-sample images ask.
    transformed = p.samplesPerPixel == 3 && usesComponentTransform(r.codec);
    if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream))
        return EC_CorruptedData;

    // Every component must cover the whole frame: a subsampled or offset
    // component has fewer samples than the copy below reads.
    for (OPJ_UINT32 c = 0; c < r.image->numcomps; ++c) {
        const opj_image_comp_t& comp = r.image->comps[c];
        if (comp.w != p.columns || comp.h != p.rows || !comp.data)
            return EC_J2KImageDataMismatch;
    }

    // The output layout follows the dataset's storage (bytes per sample),
    // not the codestream's precision: a 16-bit word holding 8 significant
    // bits, or a 16-bit colour sample, must keep its width.
    const Uint64 count = Uint64(p.rows) * p.columns;
    if (p.samplesPerPixel == 1) {
        if (p.bytesPerSample == 1)
            copyComponent<Uint8>(r.image->comps[0], frameBuffer, count, p.isSigned);
        else
            copyComponent<Uint16>(r.image->comps[0], reinterpret_cast<Uint16*>(frameBuffer), count, p.isSigned);
    } else if (p.bytesPerSample == 1) {
        // 8-bit colour: interleaved for planar configuration 0, plane by plane otherwise.
        if (planarConfiguration == 0)
            copyRGBUint8ToRGBUint8(*r.image, frameBuffer, count);
        else
            copyRGBUint8ToRGBUint8Planar(*r.image, frameBuffer, count);
    } else {
        // 16-bit colour: the same choice, written as Uint16 words.
        if (planarConfiguration == 0)
            copyRGBToRGB<Uint16>(*r.image, reinterpret_cast<Uint16*>(frameBuffer), count);
        else
            copyRGBToRGBPlanar<Uint16>(*r.image, reinterpret_cast<Uint16*>(frameBuffer), count);
    }
    return EC_Normal;
}

// Decodes frame frameNo starting at item currentItem and leaves currentItem on the first item
// after the frame, so the next call continues there; colorModel receives the model of the decoded
// samples.
OFCondition decodeOneFrame(DcmPixelSequence* pixSeq, const DJ2KCodecParameter* cp, DcmItem* dataset, Uint32 frameNo,
                           Uint32& currentItem, Uint8* frameBuffer, const ImageProperties& p,
                           OFString& colorModel)
{
    const Uint32 fragments = countFragments(pixSeq, cp, frameNo, currentItem, p.frames);
    if (fragments == 0)
        return EC_J2KCannotComputeNumberOfFragments;

    // Worked out per frame from the dataset and settings, which give every frame of one decode the
    // same answer.
    const Uint16 planarConfiguration = outputPlanarConfiguration(dataset, cp, p.samplesPerPixel);

    // The first pass only sums lengths, so that one buffer can hold the joined codestream.
    Uint64 total = 0;
    for (Uint32 i = 0; i < fragments; ++i) {
        DcmPixelItem* item = nullptr;
        OFCondition result = pixSeq->getItem(item, currentItem + i);
        if (result.bad())
            return result;
        total += item->getLength();
    }
    if (total == 0)
        return EC_J2KInvalidCompressedData;

    // With nothrow, a failed allocation becomes EC_MemoryExhausted instead of an exception.
    std::unique_ptr<Uint8[]> codestream(new (std::nothrow) Uint8[total]);
    if (!codestream)
        return EC_MemoryExhausted;
    Uint64 filled = 0;
    for (Uint32 i = 0; i < fragments; ++i) {
        DcmPixelItem* item = nullptr;
        // currentItem advances once per item in this loop, so after the loop it points past the
        // frame.
        OFCondition result = pixSeq->getItem(item, currentItem);
        if (result.bad())
            return result;
        Uint8* bytes = nullptr;
        const Uint32 length = item->getLength();
        // Empty items add nothing and are skipped.
        if (length > 0) {
            result = item->getUint8Array(bytes);
            if (result.bad())
                return result;
            std::memcpy(codestream.get() + filled, bytes, length);
            filled += length;
        }
        ++currentItem;
    }

    Uint64 length = total;
    // total is above 0 from the check above, so the last byte exists.
    if (codestream[length - 1] == 0)
        --length; // pad byte of an odd-length fragment

    bool transformed = false;
    OFCondition result = decodeCodestream(codestream.get(), length, p, planarConfiguration, frameBuffer, transformed);
    if (result.good()) {
        OFString stored;
        dataset->findAndGetOFString(DCM_PhotometricInterpretation, stored);
        result = decodedColorModel(stored, transformed, colorModel);
    }
    // 8-bit samples were written byte by byte into a buffer of 16-bit words. The bytes are swapped
    // pairwise from little-endian to local order, which changes nothing on a little-endian host.
    if (result.good() && p.bytesPerSample == 1)
        result = swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, frameBuffer, Uint32(p.frameSize()),
                                 sizeof(Uint16));
    return result;
}

} // namespace

DJ2KDecoderBase::DJ2KDecoderBase() = default;
DJ2KDecoderBase::~DJ2KDecoderBase() = default;

// Decodes every frame into one new 16-bit word array in uncompressedPixelData, then brings the
// dataset's attributes in line with the decoded data.
OFCondition DJ2KDecoderBase::decode(const DcmRepresentationParameter*, DcmPixelSequence* pixSeq,
                                    DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                                    const DcmStack& objStack, OFBool&) const
{
    // Popping works on a copy, so the caller's stack keeps the pixel data element and its holder.
    DcmStack localStack(objStack);
    (void)localStack.pop(); // the pixel data element
    DcmObject* holder = localStack.pop();
    // Only a dataset or a sequence item can hold the pixel data being decoded.
    if (!holder || (holder->ident() != EVR_dataset && holder->ident() != EVR_item))
        return EC_InvalidTag;
    if (!pixSeq)
        return EC_IllegalCall;
    auto* dataset = static_cast<DcmItem*>(holder);
    // cp is taken to be this codec's parameters, or null.
    const auto* parameter = static_cast<const DJ2KCodecParameter*>(cp);

    ImageProperties p;
    // High Bit is required here but not in decodeFrame.
    OFCondition result = readProperties(dataset, pixSeq, true, p);
    if (result.bad())
        return result;

    const Uint64 frameSize = p.frameSize();
    // e.g. three 8-bit 3 by 3 monochrome frames give 27 bytes, padded to 28 so the word array gets
    // 14 words.
    Uint64 total = frameSize * Uint64(p.frames);
    if (total & 1)
        ++total;
    if (total > 0xFFFFFFFEull)
        return EC_MemoryExhausted; // beyond what one native element can hold

    Uint16* words = nullptr;
    result = uncompressedPixelData.createUint16Array(Uint32(total / 2), words);
    if (result.bad())
        return result;

    Uint8* frameBuffer = reinterpret_cast<Uint8*>(words);
    // Item 0 is the offset table, so the first frame starts at item 1; decodeOneFrame moves this
    // index past each frame.
    Uint32 currentItem = 1;
    OFString colorModel;
    // Frames lie back to back, frameSize bytes apart; the loop stops at the first failing frame.
    for (Sint32 frame = 0; frame < p.frames && result.good(); ++frame) {
        result = decodeOneFrame(pixSeq, parameter, dataset, Uint32(frame), currentItem, frameBuffer, p, colorModel);
        frameBuffer += frameSize;
    }
    if (result.bad())
        return result;

    OFString stored;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, stored);
    // colorModel holds the model of the last decoded frame; the dataset's value is replaced only
    // when it differs, e.g. YBR_RCT becomes RGB.
    if (!colorModel.empty() && colorModel != stored)
        result = dataset->putAndInsertString(DCM_PhotometricInterpretation, colorModel.c_str());
    if (result.bad())
        return result;

    // The clamped frame count is written when the attribute existed or more than one frame was
    // decoded, so a single-frame dataset without it stays without it.
    if (p.framesPresent || p.frames > 1) {
        char text[32];
        std::snprintf(text, sizeof(text), "%ld", long(p.frames));
        result = dataset->putAndInsertString(DCM_NumberOfFrames, text);
    }
    // A new SOP Instance UID is made only for a top-level dataset, and only when the settings ask
    // for one after every decompression.
    if (result.good() && holder->ident() == EVR_dataset && parameter
        && parameter->getUidCreation() == EJ2KUC_always)
        result = DcmCodec::newInstance(dataset);
    return result;
}

// Decodes one frame into the caller's buffer. startFragment 0 asks for the frame's first item to
// be worked out, and on return startFragment points past the frame, so passing it back continues
// with the next frame.
OFCondition DJ2KDecoderBase::decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence* fromPixSeq,
                                         const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo,
                                         Uint32& startFragment, void* buffer, Uint32 bufSize,
                                         OFString& decompressedColorModel) const
{
    if (!dataset || !fromPixSeq || !buffer)
        return EC_IllegalParameter;
    ImageProperties p;
    OFCondition result = readProperties(dataset, fromPixSeq, false, p);
    if (result.bad())
        return result;
    // frameNo counts from 0 over the clamped frame count.
    if (frameNo >= Uint32(p.frames))
        return EC_IllegalParameter;
    // The caller's buffer must hold a whole frame; decoding never writes past it.
    if (Uint64(bufSize) < p.frameSize())
        return EC_J2KUncompressedBufferTooSmall;
    if (startFragment == 0) {
        result = DcmCodec::determineStartFragment(frameNo, p.frames, fromPixSeq, startFragment);
        if (result.bad())
            return result;
    }
    return decodeOneFrame(fromPixSeq, static_cast<const DJ2KCodecParameter*>(cp), dataset, frameNo, startFragment,
                          static_cast<Uint8*>(buffer), p, decompressedColorModel);
}

// Decoding only: both encode forms answer EC_IllegalCall.
OFCondition DJ2KDecoderBase::encode(const Uint16*, const Uint32, const DcmRepresentationParameter*,
                                    DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KDecoderBase::encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                                    const DcmRepresentationParameter*, DcmPixelSequence*&,
                                    const DcmCodecParameter*, DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

// Accepts only moves from one of the four JPEG 2000 syntaxes to a syntax that is not encapsulated;
// e.g. JPEG 2000 to Explicit VR Little Endian is accepted, while JPEG 2000 to JPEG-LS is not.
OFBool DJ2KDecoderBase::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const
{
    switch (oldRepType) {
    case EXS_JPEG2000LosslessOnly:
    case EXS_JPEG2000:
    case EXS_JPEG2000MulticomponentLosslessOnly:
    case EXS_JPEG2000Multicomponent:
        return DcmXfer(newRepType).isNotEncapsulated();
    default:
        return OFFalse;
    }
}

// Answers from the dataset alone, without decoding: YBR_RCT and YBR_ICT become RGB, and any other
// value is returned as stored. A missing Photometric Interpretation passes on the lookup's
// failure.
OFCondition DJ2KDecoderBase::determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                             const DcmCodecParameter*, DcmItem* dataset,
                                                             OFString& decompressedColorModel) const
{
    if (!dataset)
        return EC_IllegalParameter;
    OFCondition result = dataset->findAndGetOFString(DCM_PhotometricInterpretation, decompressedColorModel);
    if (result.good() && isComponentTransformModel(decompressedColorModel))
        decompressedColorModel = "RGB";
    return result;
}
