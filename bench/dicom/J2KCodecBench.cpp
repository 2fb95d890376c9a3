// JPEG 2000 lossless coding through the toolkit's codec list, beside
// OpenJPEG's command-line tools and the library alone on the same frames in
// the same run.
#include "dicom/codec/DJ2KDecoderRegistration.h"
#include "dicom/codec/DJ2KEncoderRegistration.h"
#include "dicom/codec/DJ2KMemoryStream.h"
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Frame
{
    const char* name;
    Uint16 rows, columns, samples, bits;
    QByteArray pixels; // native layout, colour by pixel
};

// A CT-like slice: a smooth disc of tissue values with noise, 12 bits in 16.
Frame makeCtFrame()
{
    Frame f{"CT 512x512 16-bit", 512, 512, 1, 16, {}};
    f.pixels.resize(512 * 512 * 2);
    auto* words = reinterpret_cast<Uint16*>(f.pixels.data());
    unsigned state = 7;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            state = state * 1103515245u + 12345u;
            const double r = std::hypot(x - 256.0, y - 256.0);
            const int base = r < 220 ? 1000 + int(40 * std::sin(x / 9.0) * std::cos(y / 13.0)) : 24;
            words[y * 512 + x] = Uint16(base + int((state >> 16) % 24));
        }
    return f;
}

// A photograph-like RGB frame: gradients, a few shapes and sensor noise.
Frame makeRgbFrame()
{
    const int n = 3000;
    Frame f{"RGB 3000x3000 8-bit", Uint16(n), Uint16(n), 3, 8, {}};
    f.pixels.resize(n * n * 3);
    auto* p = reinterpret_cast<Uint8*>(f.pixels.data());
    unsigned state = 11;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = int((state >> 16) % 9);
            const bool inside = ((x / 300) + (y / 300)) % 3 == 0;
            *p++ = Uint8((x * 255 / n + noise + (inside ? 40 : 0)) & 0xFF);
            *p++ = Uint8((y * 255 / n + noise) & 0xFF);
            *p++ = Uint8(((x + y) * 255 / (2 * n) + noise) & 0xFF);
        }
    return f;
}

// The C-MOVE benchmark's slice (qv_make_instances with NOISE_BITS 6): a
// 12-bit gradient whose low 6 bits are noise. The noise does not compress,
// so most of the codestream is noise that the decoder must take apart bit by
// bit.
Frame makeNoisyCtFrame()
{
    Frame f{"CT 512x512 16-bit, 6 bits of noise", 512, 512, 1, 16, {}};
    f.pixels.resize(512 * 512 * 2);
    auto* words = reinterpret_cast<Uint16*>(f.pixels.data());
    std::uint32_t noise = 12345;
    for (unsigned p = 0; p < 512u * 512u; ++p) {
        noise = noise * 1664525u + 1013904223u;
        const Uint16 gradient = Uint16((p % 512 + p / 512) & 0x0fff);
        words[p] = Uint16((gradient & ~0x3f) | (Uint16(noise >> 16) & 0x3f));
    }
    return f;
}

const Frame& frame(int which)
{
    static const Frame ct = makeCtFrame();
    static const Frame rgb = makeRgbFrame();
    static const Frame noisyCt = makeNoisyCtFrame();
    return which == 0 ? ct : which == 1 ? rgb : noisyCt;
}

std::unique_ptr<DcmFileFormat> nativeDataset(const Frame& f)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, f.samples);
    ds->putAndInsertString(DCM_PhotometricInterpretation, f.samples == 3 ? "RGB" : "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, f.rows);
    ds->putAndInsertUint16(DCM_Columns, f.columns);
    ds->putAndInsertUint16(DCM_BitsAllocated, f.bits);
    ds->putAndInsertUint16(DCM_BitsStored, f.bits == 16 ? 12 : 8);
    ds->putAndInsertUint16(DCM_HighBit, f.bits == 16 ? 11 : 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (f.samples == 3)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    if (f.bits == 16)
        ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(f.pixels.constData()),
                                    unsigned(f.pixels.size() / 2));
    else
        ds->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(f.pixels.constData()),
                                   unsigned(f.pixels.size()));
    return file;
}

void registerCodecs()
{
    DJ2KEncoderRegistration::registerCodecs(false, 64, 64, true, 0, true, EJ2KUC_never, false);
    DJ2KDecoderRegistration::registerCodecs(EJ2KUC_never, EJ2KPC_restore, false);
}

// The frame written as OpenJPEG's planar raw input, and its format argument.
QString writeRawInput(const Frame& f, const QString& path)
{
    QByteArray raw;
    const int pixels = f.rows * f.columns;
    if (f.samples == 1) {
        raw = f.pixels;
    } else {
        raw.resize(pixels * 3);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < pixels; ++i)
                raw[c * pixels + i] = f.pixels[i * 3 + c];
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(raw);
    return QStringLiteral("%1,%2,%3,%4,u").arg(f.columns).arg(f.rows).arg(f.samples).arg(f.bits == 16 ? 12 : 8);
}

double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per frame of the tool's process, comparable with the CPU time
// of the in-process benchmarks when the machine is busy.
void setToolCpu(benchmark::State& state, double before)
{
    state.counters["tool_cpu_ms/frame"] = (childCpuSeconds() - before) * 1000.0 / double(state.iterations());
}

void runTool(benchmark::State& state, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        state.SkipWithError(qPrintable(program + " failed: " + process.readAllStandardError()));
}

void setRate(benchmark::State& state, const Frame& f)
{
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels.size());
    state.SetLabel(f.name);
}

// With QV_J2K_SAVE_DIR set, the first encoded data set of each run is saved
// there (named by the path and the frame), so that the codestreams of two
// builds can be compared byte for byte.
bool saveEncoded(DcmFileFormat& file, const char* path, int which)
{
    const QByteArray folder = qgetenv("QV_J2K_SAVE_DIR");
    if (folder.isEmpty())
        return true;
    const QByteArray name = folder + "/" + path + "-" + QByteArray::number(which) + ".dcm";
    return file.saveFile(name.constData(), EXS_JPEG2000LosslessOnly).good();
}

void BM_OurLosslessEncode(benchmark::State& state)
{
    registerCodecs();
    const Frame& f = frame(int(state.range(0)));
    const DJ2KRepresenatationParameter rp(0, true);
    bool saved = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto file = nativeDataset(f);
        state.ResumeTiming();
        if (file->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).bad())
            state.SkipWithError("encoding failed");
        if (!saved) {
            state.PauseTiming();
            saved = saveEncoded(*file, "registered", int(state.range(0)));
            state.ResumeTiming();
        }
    }
    setRate(state, f);
}

// The same through the raw path (cooked encoding off): no image classes.
void BM_OurLosslessEncodeRawPath(benchmark::State& state)
{
    DJ2KEncoderRegistration::cleanup();
    DJ2KEncoderRegistration::registerCodecs(false, 64, 64, false, 0, true, EJ2KUC_never, false);
    const Frame& f = frame(int(state.range(0)));
    const DJ2KRepresenatationParameter rp(0, true);
    bool saved = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto file = nativeDataset(f);
        state.ResumeTiming();
        if (file->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp).bad())
            state.SkipWithError("encoding failed");
        if (!saved) {
            state.PauseTiming();
            saved = saveEncoded(*file, "raw", int(state.range(0)));
            state.ResumeTiming();
        }
    }
    DJ2KEncoderRegistration::cleanup();
    registerCodecs();
    setRate(state, f);
}

std::unique_ptr<DcmFileFormat> losslessDataset(const Frame& f)
{
    registerCodecs();
    const DJ2KRepresenatationParameter rp(0, true);
    auto encoded = nativeDataset(f);
    encoded->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, &rp);
    return encoded;
}

void BM_OurLosslessDecode(benchmark::State& state)
{
    const Frame& f = frame(int(state.range(0)));
    auto encoded = losslessDataset(f);
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("encoded.dcm").toLocal8Bit();
    encoded->saveFile(path.constData(), EXS_JPEG2000LosslessOnly);
    for (auto _ : state) {
        state.PauseTiming();
        DcmFileFormat file;
        file.loadFile(path.constData());
        file.loadAllDataIntoMemory();
        state.ResumeTiming();
        if (file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
            state.SkipWithError("decoding failed");
    }
    setRate(state, f);
}

// The library alone on the same codestream, in this process: what our
// decoder adds around it (reading the data set, the copy into 16-bit words).
void BM_OpenJpegDecode(benchmark::State& state)
{
    const Frame& f = frame(int(state.range(0)));
    auto encoded = losslessDataset(f);
    DcmPixelSequence* sequence = nullptr;
    DcmElement* element = nullptr;
    const DJ2KRepresenatationParameter rp(0, true);
    if (encoded->getDataset()->findAndGetElement(DCM_PixelData, element).bad()
        || static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, &rp, sequence).bad()) {
        state.SkipWithError("no codestream");
        return;
    }
    // One frame: every item after the offset table is a piece of it.
    std::vector<unsigned char> codestream;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, i).good() && item->getUint8Array(bytes).good() && bytes)
            codestream.insert(codestream.end(), bytes, bytes + item->getLength());
    }
    for (auto _ : state) {
        DecodeData input;
        input.data = codestream.data();
        input.size = codestream.size();
        OpjResources r;
        r.stream = createMemoryStream(&input, 1048576, true);
        r.codec = opj_create_decompress(OPJ_CODEC_J2K);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(r.codec, &parameters) || !opj_read_header(r.stream, r.codec, &r.image)
            || !opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream))
            state.SkipWithError("decoding failed");
    }
    setRate(state, f);
}

// The command-line tools read and write files and start a process per run;
// that is part of what a user of the tools pays.
void compressWithTool(benchmark::State& state, const QStringList& extraArguments)
{
    const Frame& f = frame(int(state.range(0)));
    QTemporaryDir dir;
    const QString format = writeRawInput(f, dir.filePath("in.rawl"));
    const double before = childCpuSeconds();
    for (auto _ : state)
        runTool(state, "opj_compress",
                QStringList{"-i", dir.filePath("in.rawl"), "-o", dir.filePath("out.j2k"), "-F", format}
                    + extraArguments);
    setToolCpu(state, before);
    setRate(state, f);
}

void BM_OpjCompress(benchmark::State& state)
{
    compressWithTool(state, {});
}

// Our encoder codes RGB frames without the tool's default colour transform
// (the tool's codestream of the large frame is less than half the size, and
// coding it is that much less work). With the transform off the tool writes
// the same codestream as ours: the comparison of the work around the coder.
void BM_OpjCompressSameCoding(benchmark::State& state)
{
    compressWithTool(state, {"-mct", "0"});
}

void BM_OpjDecompress(benchmark::State& state)
{
    const Frame& f = frame(int(state.range(0)));
    QTemporaryDir dir;
    const QString format = writeRawInput(f, dir.filePath("in.rawl"));
    QProcess::execute("opj_compress", {"-i", dir.filePath("in.rawl"), "-o", dir.filePath("in.j2k"), "-F", format});
    const double before = childCpuSeconds();
    for (auto _ : state)
        runTool(state, "opj_decompress", {"-i", dir.filePath("in.j2k"), "-o", dir.filePath("out.rawl")});
    setToolCpu(state, before);
    setRate(state, f);
}

} // namespace

BENCHMARK(BM_OurLosslessEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurLosslessEncodeRawPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpjCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpjCompressSameCoding)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurLosslessDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenJpegDecode)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpjDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
