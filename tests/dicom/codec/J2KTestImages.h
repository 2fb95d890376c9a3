#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Images and codestreams that the codec tests build for themselves.
namespace J2KTestImages {

struct ImageLayout
{
    Uint16 rows = 64;
    Uint16 columns = 48;
    Uint16 samplesPerPixel = 1;
    Uint16 bitsAllocated = 8;
    Uint16 bitsStored = 8;
    bool isSigned = false;
    Uint16 planarConfiguration = 0;
    int frames = 1;
    QString photometric = QStringLiteral("MONOCHROME2");
    bool writeNumberOfFrames = false;
};

// Pixel bytes of every frame, in the DICOM native layout that `layout` describes
// (little endian, planar configuration as given). The pattern mixes smooth
// gradients with noise, so codecs must work for it.
QByteArray makePixels(const ImageLayout& layout, unsigned seed = 1);

// A dataset with the usual image module attributes and native pixel data.
std::unique_ptr<DcmFileFormat> makeNativeImage(const ImageLayout& layout, const QByteArray& pixels);

// Bytes of one frame in the component-interleaved order that the command
// line encoder reads (.rawl input: little endian samples).
QByteArray frameForRawInput(const ImageLayout& layout, const QByteArray& pixels, int frame);

// Runs opj_compress on one frame and returns the codestream (with jp2File,
// a JP2 file holding it); empty on failure (the reason goes to stderr).
// extraArguments are passed unchanged.
QByteArray opjCompress(const ImageLayout& layout, const QByteArray& pixels, int frame,
                       const QStringList& extraArguments = {}, bool jp2File = false);

// Replaces the pixel data by encapsulated fragments under `transferSyntax`.
// Each frame's codestream is split into `fragmentsPerFrame` items (the last
// fragment takes the rest); with `offsetTable` item 0 holds the offsets.
void encapsulate(DcmDataset* dataset, const std::vector<QByteArray>& codestreams, int fragmentsPerFrame,
                 bool offsetTable, E_TransferSyntax transferSyntax);

// The native pixel bytes of a dataset, or empty when there are none.
QByteArray nativePixels(DcmDataset* dataset);

// Peak signal-to-noise ratio between two sample arrays (bytes per sample 1
// or 2, unsigned) for a signal of `bits` bits.
double psnr(const QByteArray& a, const QByteArray& b, int bytesPerSample, int bits);

// Registers the toolkit's JPEG, JPEG-LS and RLE codecs once per process.
void registerToolkitCodecs();

} // namespace J2KTestImages

namespace J2KTestImages {
// Registers our JPEG 2000 codecs with the values the server registers.
void registerJ2KCodecs();
} // namespace J2KTestImages
