/*
 * Builds the images and codestreams the JPEG 2000 tests work on. makePixels produces deterministic
 * native pixel bytes for an ImageLayout, and makeNativeImage wraps them in a dataset.
 * frameForRawInput and opjCompress turn one frame into a codestream through the external
 * opj_compress tool, and encapsulate puts such codestreams into a pixel sequence. nativePixels and
 * psnr read decoded pixels back and score them. The two registration helpers set up the toolkit
 * codecs and this program's JPEG 2000 codecs.
 */
#include "J2KTestImages.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace J2KTestImages {

namespace {
int bytesPerSample(const ImageLayout& layout)
{
    // Sample width follows BitsAllocated, not BitsStored, so 12-bit samples take 2 bytes.
    return layout.bitsAllocated > 8 ? 2 : 1;
}
} // namespace

QByteArray makePixels(const ImageLayout& layout, unsigned seed)
{
    const int bps = bytesPerSample(layout);
    const qint64 perFrame = qint64(layout.rows) * layout.columns * layout.samplesPerPixel;
    QByteArray out(int(perFrame * layout.frames * bps), '\0');
    // The state is a linear congruential generator seeded from seed, so a given seed always yields
    // the same bytes.
    unsigned state = seed * 2654435761u + 12345u;
    const int maxValue = (1 << layout.bitsStored) - 1;
    for (int f = 0; f < layout.frames; ++f)
        for (int c = 0; c < layout.samplesPerPixel; ++c)
            for (int y = 0; y < layout.rows; ++y)
                for (int x = 0; x < layout.columns; ++x) {
                    state = state * 1103515245u + 12345u;
                    // Noise is 0 to 6 and is added to a gradient. For example, x=3, y=2, f=0, c=0
                    // and noise 4 give 15+6+4=25, which is then masked to bitsStored bits.
                    const int noise = int((state >> 16) % 7);
                    int value = (x * 5 + y * 3 + f * 17 + c * 61 + noise) & maxValue;
                    if (layout.isSigned)
                        value -= (1 << (layout.bitsStored - 1)); // two's complement range
                    // With the default 64x48 layout and 3 samples, sample c=1 at y=2, x=3 lands at
                    // 3072+99 = 3171 when planar, and at (2*48+3)*3+1 = 298 when interleaved.
                    qint64 index = layout.planarConfiguration == 1 && layout.samplesPerPixel > 1
                        ? qint64(f) * perFrame + qint64(c) * layout.rows * layout.columns + qint64(y) * layout.columns + x
                        : qint64(f) * perFrame + (qint64(y) * layout.columns + x) * layout.samplesPerPixel + c;
                    if (bps == 1) {
                        out[int(index)] = char(value & 0xFF);
                    } else {
                        // 16-bit samples are written low byte first, whatever the host order.
                        const Uint16 word = Uint16(value & 0xFFFF);
                        out[int(index * 2)] = char(word & 0xFF);
                        out[int(index * 2 + 1)] = char(word >> 8);
                    }
                }
    return out;
}

std::unique_ptr<DcmFileFormat> makeNativeImage(const ImageLayout& layout, const QByteArray& pixels)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    // The same buffer is reused for each generated UID, and each result is stored by its
    // putAndInsertString call before the next generation overwrites it.
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds->putAndInsertString(DCM_PatientID, "J2K-TEST");
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, layout.samplesPerPixel);
    ds->putAndInsertString(DCM_PhotometricInterpretation, layout.photometric.toLatin1().constData());
    ds->putAndInsertUint16(DCM_Rows, layout.rows);
    ds->putAndInsertUint16(DCM_Columns, layout.columns);
    ds->putAndInsertUint16(DCM_BitsAllocated, layout.bitsAllocated);
    ds->putAndInsertUint16(DCM_BitsStored, layout.bitsStored);
    // HighBit is always BitsStored-1, e.g. 11 for 12-bit samples.
    ds->putAndInsertUint16(DCM_HighBit, Uint16(layout.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, layout.isSigned ? 1 : 0);
    if (layout.samplesPerPixel > 1)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, layout.planarConfiguration);
    // NumberOfFrames is omitted for a single frame unless writeNumberOfFrames asks for it, so both
    // forms can be tested.
    if (layout.frames > 1 || layout.writeNumberOfFrames)
        ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(layout.frames).constData());
    if (layout.bitsAllocated > 8)
        ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels.constData()),
                                    unsigned(pixels.size() / 2));
    else
        ds->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(pixels.constData()),
                                   unsigned(pixels.size()));
    return file;
}

QByteArray frameForRawInput(const ImageLayout& layout, const QByteArray& pixels, int frame)
{
    // OpenJPEG's raw input is planar: all samples of component 0 first.
    const int bps = bytesPerSample(layout);
    // The output sample width follows BitsStored, while the reading stride, bps, follows
    // BitsAllocated. When they differ, the missing high byte is written as 0.
    const int inBytes = layout.bitsStored > 8 ? 2 : 1;
    const qint64 pixelsPerPlane = qint64(layout.rows) * layout.columns;
    const qint64 perFrame = pixelsPerPlane * layout.samplesPerPixel;
    QByteArray out;
    out.reserve(int(perFrame * inBytes));
    for (int c = 0; c < layout.samplesPerPixel; ++c)
        for (qint64 p = 0; p < pixelsPerPlane; ++p) {
            // The loops emit all pixels of component 0, then of component 1, and so on. Only the
            // source index depends on the planar configuration.
            const qint64 index = layout.planarConfiguration == 1 && layout.samplesPerPixel > 1
                ? frame * perFrame + c * pixelsPerPlane + p
                : frame * perFrame + p * layout.samplesPerPixel + c;
            const char* s = pixels.constData() + index * bps;
            out.append(s[0]);
            if (inBytes == 2)
                out.append(bps == 2 ? s[1] : char(0));
        }
    return out;
}

QByteArray opjCompress(const ImageLayout& layout, const QByteArray& pixels, int frame, const QStringList& extraArguments,
                       bool jp2File)
{
    // Input and output files live in a temporary directory that is removed when the function
    // returns, so only the bytes read back survive.
    QTemporaryDir dir;
    const QString input = dir.filePath("frame.rawl");
    const QString output = dir.filePath(jp2File ? "frame.jp2" : "frame.j2k");
    QFile in(input);
    if (!in.open(QIODevice::WriteOnly))
        return {};
    in.write(frameForRawInput(layout, pixels, frame));
    in.close();
    // For the default layout the raw format string is "48,64,1,8,u": width, height, components,
    // bits and signedness.
    const QString format = QString("%1,%2,%3,%4,%5")
                               .arg(layout.columns)
                               .arg(layout.rows)
                               .arg(layout.samplesPerPixel)
                               .arg(layout.bitsStored)
                               .arg(layout.isSigned ? "s" : "u");
    QProcess process;
    process.start("opj_compress", QStringList{"-i", input, "-o", output, "-F", format} + extraArguments);
    // A timeout of 60 seconds and a nonzero exit code are both treated as failure, giving an empty
    // result.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "opj_compress failed: %s\n", process.readAllStandardError().constData());
        return {};
    }
    QFile out(output);
    if (!out.open(QIODevice::ReadOnly))
        return {};
    return out.readAll();
}

void encapsulate(DcmDataset* dataset, const std::vector<QByteArray>& codestreams, int fragmentsPerFrame,
                 bool offsetTable, E_TransferSyntax transferSyntax)
{
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    // Item 0 is inserted first, even without a table, so the fragments always start at item 1; it
    // stays empty unless offsetTable is set.
    auto* table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    sequence->insert(table);
    std::vector<Uint32> offsets;
    Uint32 position = 0;
    for (const QByteArray& codestream : codestreams) {
        offsets.push_back(position);
        // A fragment count below 1 is treated as 1.
        const int parts = std::max(1, fragmentsPerFrame);
        // Fragments other than the last have even lengths, as in a file; the
        // last one gets the pad byte of an odd codestream.
        int chunk = (codestream.size() / parts) & ~1;
        int start = 0;
        for (int i = 0; i < parts; ++i) {
            QByteArray segment = i == parts - 1 ? codestream.mid(start) : codestream.mid(start, chunk);
            start += segment.size();
            if (segment.size() & 1)
                segment.append('\0');
            auto* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
            item->putUint8Array(reinterpret_cast<const Uint8*>(segment.constData()), Uint32(segment.size()));
            sequence->insert(item);
            // Each item adds its 8-byte header to the running offset, so the example above
            // advances the position by 508 and then 510, and the next frame's offset is 1018.
            position += Uint32(segment.size()) + 8;
        }
    }
    if (offsetTable) {
        std::vector<Uint8> bytes;
        for (Uint32 o : offsets)
            for (int b = 0; b < 4; ++b)
                bytes.push_back(Uint8(o >> (8 * b)));
        table->putUint8Array(bytes.data(), Uint32(bytes.size()));
    }
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    // The sequence is inserted as the original representation of the syntax given, so the dataset
    // looks as if it had been read compressed.
    pixelData->putOriginalRepresentation(transferSyntax, nullptr, sequence);
    dataset->insert(pixelData, OFTrue);
}

QByteArray nativePixels(DcmDataset* dataset)
{
    DcmElement* element = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return {};
    Uint8* bytes = nullptr;
    if (element->getUint8Array(bytes).bad() || !bytes)
        return {};
    // Returns a copy sized by the element's length, so it stays valid after the dataset changes.
    return QByteArray(reinterpret_cast<const char*>(bytes), int(element->getLength()));
}

double psnr(const QByteArray& a, const QByteArray& b, int bytesPerSample, int bits)
{
    // Only the samples both arrays share are compared, and 2-byte samples are read little endian.
    const qint64 n = std::min(a.size(), b.size()) / bytesPerSample;
    double sum = 0;
    for (qint64 i = 0; i < n; ++i) {
        double va, vb;
        if (bytesPerSample == 1) {
            va = Uint8(a[int(i)]);
            vb = Uint8(b[int(i)]);
        } else {
            va = Uint16(Uint8(a[int(2 * i)]) | (Uint8(a[int(2 * i + 1)]) << 8));
            vb = Uint16(Uint8(b[int(2 * i)]) | (Uint8(b[int(2 * i + 1)]) << 8));
        }
        sum += (va - vb) * (va - vb);
    }
    if (sum == 0)
        return 1000.0;
    const double mse = sum / double(n);
    const double peak = double((1 << bits) - 1);
    // For 8 bits and an MSE of 1, this gives 10*log10(255*255) ≈ 48.1 dB.
    return 10.0 * std::log10(peak * peak / mse);
}

void registerToolkitCodecs()
{
    // The static flag makes later calls in the same process return at once.
    static bool done = false;
    if (done)
        return;
    DJDecoderRegistration::registerCodecs();
    DJEncoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DJLSEncoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    DcmRLEEncoderRegistration::registerCodecs();
    done = true;
}

} // namespace J2KTestImages

#include "dicom/codec/DJ2KDecoderRegistration.h"
#include "dicom/codec/DJ2KEncoderRegistration.h"

void J2KTestImages::registerJ2KCodecs()
{
    // Uses the same arguments as the first registration in the registration test.
    DJ2KEncoderRegistration::registerCodecs(false, 64, 64, true, 0, true, EJ2KUC_never, false);
    DJ2KDecoderRegistration::registerCodecs(EJ2KUC_never, EJ2KPC_restore, false);
}
