#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcofsetl.h>

#include <openjpeg.h>

class DicomImage;
class DJ2KCodecParameter;
class DJ2KRepresenatationParameter;

// Compresses native pixel data into JPEG 2000 through OpenJPEG, one
// codestream per frame. The concrete encoders only name their transfer
// syntax. Holds no state: different datasets may be coded on different
// threads at once.
class DJ2KEncoderBase : public DcmCodec
{
public:
    DJ2KEncoderBase();
    ~DJ2KEncoderBase() override;

    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                       const DcmStack& objStack, OFBool& removeOldRep) const override;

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

    virtual E_TransferSyntax supportedTransferSyntax() const = 0;

protected:
    // A native frame layout whose stored sample values are exactly what the
    // toolkit's image classes would hand over for coding (see
    // readStoredImage); such frames are coded without those classes.
    struct StoredImage
    {
        Uint16 width = 0;
        Uint16 height = 0;
        Uint16 samplesPerPixel = 0;
        Uint16 bitsAllocated = 0;
        Uint16 bitsStored = 0;
        bool isSigned = false;
        bool colorByPlane = false;
        Uint32 frames = 0;
    };

    // Reads the pixels as the toolkit's image classes hand them over (straight
    // from the stored values where those need no conversion).
    OFCondition renderedEncode(const Uint16* pixelData, Uint32 length, DcmItem* dataset,
                               const DJ2KRepresenatationParameter* rp, DcmPixelSequence*& pixSeq,
                               const DJ2KCodecParameter* cp, double& compressionRatio) const;
    // Reads the pixel data as stored; always lossless.
    OFCondition losslessRawEncode(const Uint16* pixelData, Uint32 length, DcmItem* dataset,
                                  const DJ2KRepresenatationParameter* rp, DcmPixelSequence*& pixSeq,
                                  const DJ2KCodecParameter* cp, double& compressionRatio) const;

    OFCondition compressRenderedFrame(DcmPixelSequence* pixSeq, DicomImage* image, const OFString& photometric,
                                      DcmOffsetList& offsetList, Uint64& compressedSize,
                                      const DJ2KCodecParameter* cp, Uint32 frame,
                                      const DJ2KRepresenatationParameter* rp) const;
    OFCondition compressStoredFrame(DcmPixelSequence* pixSeq, const Uint16* pixelData, const StoredImage& stored,
                                    const OFString& photometric, DcmOffsetList& offsetList, Uint64& compressedSize,
                                    const DJ2KCodecParameter* cp, Uint32 frame,
                                    const DJ2KRepresenatationParameter* rp) const;

    OFCondition compressRawFrame(const Uint8* frameBytes, Uint16 bitsAllocated, Uint16 columns, Uint16 rows,
                                 Uint16 samplesPerPixel, Uint16 planarConfiguration, bool isSigned,
                                 const OFString& photometric, DcmPixelSequence* pixSeq, DcmOffsetList& offsetList,
                                 Uint64& compressedSize, const DJ2KCodecParameter* cp) const;

    // True when `length` bytes of native pixel data of `dataset` hold frames
    // that need no conversion before coding, with their layout in `image`.
    static bool readStoredImage(DcmItem* dataset, const OFString& photometric, Uint32 length, StoredImage& image);
    // One frame of such pixel data as the coder's image: the same components
    // that renderedFrameToImage makes from the toolkit's image.
    static OFCondition storedFrameToImage(const Uint16* pixelData, const StoredImage& stored,
                                          const OFString& photometric, Uint32 frame,
                                          const opj_cparameters_t& parameters, opj_image_t*& image);
    // The toolkit's image of the data set as the rendered path reads it.
    static DicomImage* openRenderedImage(DcmItem* dataset);
    static OFCondition renderedFrameToImage(DicomImage* image, const OFString& photometric, Uint32 frame,
                                            const opj_cparameters_t& parameters, opj_image_t*& opjImage);

    static OFCondition frameToImage(const Uint8* frameBytes, bool colorByPlane, const OFString& photometric,
                                    Uint16 components, Uint16 width, Uint16 height, Uint16 bitsPerSample,
                                    bool isSigned, const opj_cparameters_t& parameters, opj_image_t*& image);

private:
    // Compresses one frame's image (taking it over) into a buffer of
    // outputSize bytes and appends the codestream to pixSeq.
    OFCondition compressAndStore(opj_image_t* image, opj_cparameters_t& parameters, Uint64 outputSize,
                                 const OFCondition& setupRefused, DcmPixelSequence* pixSeq, DcmOffsetList& offsetList,
                                 Uint64& compressedSize, const DJ2KCodecParameter* cp) const;
    OFCondition compressImage(opj_image_t* image, opj_cparameters_t& parameters, Uint8* output, Uint64 outputSize,
                              const OFCondition& setupRefused, Uint64& written) const;
    OFCondition updateLossyAttributes(DcmItem* dataset, const DJ2KRepresenatationParameter* rp,
                                      const DJ2KCodecParameter* cp, double ratio) const;
};
