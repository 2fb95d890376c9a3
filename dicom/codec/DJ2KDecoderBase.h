/*
 * Declares the decoder's codec interface. Every virtual of DcmCodec is overridden, the encoding
 * ones included, so the toolkit's codec list can ask this one object several things: whether it
 * can change a coding, to decode a whole pixel sequence, to decode a single frame, or which colour
 * model a decoding would give.
 */
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>

// Decodes encapsulated JPEG 2000 pixel data (.90 to .93) into native pixel
// data through OpenJPEG. Holds no state: any number of threads may decode
// different datasets at once.
class DJ2KDecoderBase : public DcmCodec
{
public:
    DJ2KDecoderBase();
    ~DJ2KDecoderBase() override;

    // Decodes the whole pixel sequence into uncompressedPixelData; removeOldRep tells the toolkit
    // whether the compressed representation may be dropped afterwards.
    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                       const DcmStack& objStack, OFBool& removeOldRep) const override;

    // Decodes frame frameNo into a caller buffer of bufSize bytes. startFragment is passed by
    // reference so the call can move it on for the next frame.
    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo, Uint32& startFragment,
                            void* buffer, Uint32 bufSize, OFString& decompressedColorModel) const override;

    OFCondition encode(const Uint16* pixelData, const Uint32 length, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;

    OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                       DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;

    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override;

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset, OFString& decompressedColorModel) const override;
};
