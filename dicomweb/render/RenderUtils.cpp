/*
 * Turns decoded DICOM pixel buffers into premultiplied ARGB32 QImages and makes thumbnails from
 * them. For a grey frame the lowest and highest samples are found first. createStoredValueTable
 * then gives each sample in that span a colour, going through its modality value and the settings'
 * colour table, and renderDicomImage reads that table once per pixel; 8-bit three-sample frames
 * are copied instead. Thumbnails are rendered with opaque entries through renderOverBlack.
 */
#include "dicomweb/render/RenderUtils.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicomweb/render/DicomRenderUtils.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Widest span of modality values a colour table covers; beyond it the
// values are clamped, which only matters outside any sensible window.
const qint64 maxTableSpan = qint64(1) << 22;

// A defined request wins; otherwise the centre and width stored in the instance's description are
// used.
DicomWindowLevel effectiveWindow(const DicomWindowLevel& requested, const DcmImageInfo& info)
{
    if (requested.defined())
        return requested;
    return DicomWindowLevel(info.getWindowCenter(), info.getWindowWidth());
}

// The lowest and highest stored sample of a grey frame as the mapping reads
// it (16-bit as signed, 8-bit as unsigned); false when the buffer is too
// short to be mapped.
bool presentSamples(const QByteArray& pixels, const DcmImageInfo& info, int& first, int& last)
{
    // Only 8- and 16-bit samples are scanned, and the buffer must hold one sample per pixel; on
    // false, first and last keep the values the caller set.
    const qint64 count = qint64(info.getColumns()) * info.getRows();
    const quint16 bits = info.getBitsAllocated();
    if (count <= 0 || (bits != 8 && bits != 16) || pixels.size() < count * (bits / 8))
        return false;
    const uchar* in = reinterpret_cast<const uchar*>(pixels.constData());
    // Each bound starts at the far end of its range, so the first sample replaces both: 8-bit
    // samples {10, 200} give first 10 and last 200.
    int low = bits == 8 ? 255 : 32767;
    int high = bits == 8 ? 0 : -32768;
    if (bits == 8) {
        for (qint64 k = 0; k < count; ++k) {
            const int v = in[k];
            if (v < low)
                low = v;
            if (v > high)
                high = v;
        }
    } else {
        for (qint64 k = 0; k < count; ++k) {
            qint16 sample;
            // memcpy reads the two bytes in machine order from any address, and qint16 gives them
            // their signed value.
            std::memcpy(&sample, in + 2 * k, 2);
            const int v = sample;
            if (v < low)
                low = v;
            if (v > high)
                high = v;
        }
    }
    first = low;
    last = high;
    return true;
}

// What a rendered grey pixel is drawn over. Over opaque black, source-over
// leaves a premultiplied colour as it is and makes its alpha 255, exactly:
// the table's entries get alpha 255, and no canvas and no painter are
// needed for it.
enum class Backdrop { None, OpaqueBlack };

// The picture always goes through renderDicomImage, with a table only for single-sample frames.
int renderWithStoredTable(const QByteArray& pixels, const DcmImageInfo& info, const DicomWindowLevel& window,
                          const DicomRenderSettings& settings, QImage& image, Backdrop backdrop)
{
    // Colour pixels are copied, not looked up.
    if (info.getSamplesPerPixel() != 1)
        return RenderUtils::renderDicomImage(pixels, info, nullptr, RenderUtils::tableFirst, image);
    // Only the samples the frame holds need an entry: a CT slice uses a few
    // thousand of the 65,536.
    int first = RenderUtils::tableFirst;
    int last = RenderUtils::tableLast;
    // The return value is ignored: when the buffer cannot be scanned, the table spans all of
    // -32768..32767 and renderDicomImage rejects the frame.
    presentSamples(pixels, info, first, last);
    // The table is indexed by sample - first: a frame with samples -1024..3071 gets 4096 entries,
    // and -1024 reads entry 0.
    std::unique_ptr<quint32[]> table(RenderUtils::createStoredValueTable(info, window, settings, first, last));
    if (table && backdrop == Backdrop::OpaqueBlack)
        for (int k = 0; k <= last - first; ++k)
            table[k] |= 0xFF000000u;
    return RenderUtils::renderDicomImage(pixels, info, table.get(), first, image);
}

// True when every pixel of a 32-bit image is fully opaque: drawn over an
// opaque background it then comes out unchanged.
bool isOpaque(const QImage& image)
{
    // Other formats count as not opaque, so callers composite them rather than trust their alpha.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const int width = image.width();
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        const quint32* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (line[x] < 0xFF000000u)
                return false;
    }
    return true;
}

// The lowest and highest modality value of every sample the table could be
// asked for. The modality transform is monotonic in the stored value, so
// the ends of the stored-value range give them.
void modalityRange(const DcmImageInfo& info, double& low, double& high)
{
    // A sample occupies 8 or 16 bits; a Bits Stored outside 1..32 is taken as 16, and no more bits
    // than the sample holds are counted.
    const int sampleBits = info.getBitsAllocated() == 8 ? 8 : 16;
    const int bits = info.getBitsStored() > 0 && info.getBitsStored() <= 32 ? info.getBitsStored() : 16;
    const int used = std::min(bits, sampleBits);
    qint64 lowest = 0;
    qint64 highest = (qint64(1) << used) - 1;
    // Unsigned, 12 stored bits give 0..4095; signed, they give -2048..2047. A signed Bits Stored
    // wider than the sample keeps the sample's unsigned range.
    if (info.getPixelRepresentation() != 0 && bits <= sampleBits) {
        lowest = -(qint64(1) << (bits - 1));
        highest = (qint64(1) << (bits - 1)) - 1;
    }
    // The samples of these stored values, for the same transform the
    // entries use.
    const double a = DicomRenderUtils::modalityValue(static_cast<quint32>(lowest) & 0xFFFFu, info);
    // As with each table entry, a negative end is passed as its 16-bit pattern: -2048 becomes
    // 0xF800.
    const double b = DicomRenderUtils::modalityValue(static_cast<quint32>(highest) & 0xFFFFu, info);
    // Taking min and max keeps low at or below high whether the transform rises or falls.
    low = std::min(a, b);
    high = std::max(a, b);
}

} // namespace

quint32* RenderUtils::createLookupTable(const DicomWindowLevel& window, const DicomRenderSettings& settings, int first,
                                        int last)
{
    // The settings give straight-alpha BGRA entries for first..last; a null from them is passed
    // on.
    quint32* table = settings.createColorLookupTableBGRA8(first, last, window);
    if (!table)
        return nullptr;
    const qint64 count = qint64(last) - first + 1;
    for (qint64 k = 0; k < count; ++k) {
        const quint32 e = table[k];
        const quint32 a = e >> 24;
        // Each channel is scaled by alpha/255 with truncation: red 255 at alpha 128 becomes 128,
        // and alpha 0 zeroes every channel.
        const quint32 r = ((e >> 16) & 0xFF) * a / 255;
        const quint32 g = ((e >> 8) & 0xFF) * a / 255;
        const quint32 b = (e & 0xFF) * a / 255;
        table[k] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return table;
}

quint32* RenderUtils::createStoredValueTable(const DcmImageInfo& info, const DicomWindowLevel& window,
                                             const DicomRenderSettings& settings, int firstSample, int lastSample)
{
    // Requests outside -32768..32767 are clipped to that range; an empty clipped range gives null.
    firstSample = std::max(firstSample, int(tableFirst));
    lastSample = std::min(lastSample, int(tableLast));
    if (lastSample < firstSample)
        return nullptr;
    const int entries = lastSample - firstSample + 1;
    const bool eightBit = info.getBitsAllocated() == 8;
    // The modality value of every sample asked for.
    std::unique_ptr<double[]> values(new double[entries]);
    double* value = values.get();
    for (int k = 0; k < entries; ++k) {
        const int sample = k + firstSample;
        // 8-bit data is read as unsigned bytes, so entries outside 0..255 are never looked up and
        // get 0 instead of a transform.
        value[k] = eightBit && (sample < 0 || sample > 255)
                       ? 0
                       : DicomRenderUtils::modalityValue(static_cast<quint32>(sample) & 0xFFFFu, info);
    }
    // The colour span follows from every possible sample, not only those
    // asked for, so that a sample's colour never depends on its neighbours.
    double low = 0, high = 0;
    modalityRange(info, low, high);
    // floor and ceil widen the range to whole values: -3072.4..3071.6 becomes -3073..3072.
    qint64 from = static_cast<qint64>(std::floor(low));
    qint64 to = static_cast<qint64>(std::ceil(high));
    // Past 2^22 values the span is cut to maxTableSpan around the window centre, or around the
    // range's middle when there is no window: centre 40 in -10000000..10000000 gives
    // -2097112..2097191.
    if (to - from + 1 > maxTableSpan) {
        const double c = window.defined() ? window.getCenter() : (low + high) / 2;
        from = std::max(from, static_cast<qint64>(std::floor(c - maxTableSpan / 2)));
        to = std::min(to, from + maxTableSpan - 1);
    }
    // Colours are interpolated upward from `from`; those above the highest
    // index asked for are never read.
    qint64 needed = from;
    // Each entry's index is its rounded value clamped to from..to, so the largest one bounds the
    // colour table: values 0..100 with from -3073 need 3174 colours, not the whole span.
    for (int k = 0; k < entries; ++k)
        needed = std::max(needed, std::min(std::max(std::llround(value[k]), from), to));
    std::unique_ptr<quint32[]> colours(
        createLookupTable(window, settings, static_cast<int>(from), static_cast<int>(needed)));
    const quint32* colour = colours.get();
    quint32* table = new quint32[entries];
    for (int k = 0; k < entries; ++k) {
        const qint64 index = std::min(std::max(std::llround(value[k]), from), to) - from;
        // Without a colour table every entry is 0, transparent black, yet the table is still
        // returned; the caller frees it with delete[].
        table[k] = colour ? colour[index] : 0;
    }
    return table;
}

int RenderUtils::renderDicomImage(const QByteArray& pixels, const DcmImageInfo& info, const quint32* table,
                                  int tableFirstValue, QImage& image)
{
    const int columns = info.getColumns();
    const int rows = info.getRows();
    // The image is replaced before any check, so after RenderError it no longer holds the caller's
    // old picture.
    image = QImage(columns, rows, QImage::Format_ARGB32_Premultiplied);
    const qint64 count = qint64(columns) * rows;
    const quint16 samples = info.getSamplesPerPixel();
    const quint16 bits = info.getBitsAllocated();
    // Rows are packed without padding: 512 x 512 single-sample 16-bit pixels need 524,288 bytes.
    const qint64 needed = count * samples * (bits / 8);
    if (image.isNull() || pixels.size() < needed || (samples == 1 && !table))
        return Result::RenderError;
    const uchar* in = reinterpret_cast<const uchar*>(pixels.constData());
    if (samples == 1 && bits == 8) {
        for (int y = 0; y < rows; ++y) {
            quint32* line = reinterpret_cast<quint32*>(image.scanLine(y));
            const uchar* src = in + qint64(y) * columns;
            for (int x = 0; x < columns; ++x)
                line[x] = table[int(src[x]) - tableFirstValue];
        }
        return Result::Rendered;
    }
    if (samples == 1 && bits == 16) {
        for (int y = 0; y < rows; ++y) {
            quint32* line = reinterpret_cast<quint32*>(image.scanLine(y));
            const uchar* src = in + qint64(y) * columns * 2;
            for (int x = 0; x < columns; ++x) {
                qint16 v;
                std::memcpy(&v, src + 2 * x, 2);
                line[x] = table[int(v) - tableFirstValue];
            }
        }
        return Result::Rendered;
    }
    if (samples == 3 && bits == 8) {
        for (int y = 0; y < rows; ++y) {
            quint32* line = reinterpret_cast<quint32*>(image.scanLine(y));
            const uchar* src = in + qint64(y) * columns * 3;
            for (int x = 0; x < columns; ++x)
                line[x] = 0xFF000000u | (quint32(src[3 * x]) << 16) | (quint32(src[3 * x + 1]) << 8) |
                          quint32(src[3 * x + 2]);
        }
        return Result::Rendered;
    }
    return Result::RenderError;
}

int RenderUtils::renderDicomImage(DicomObject* object, QImage& image, const DicomWindowLevel& window,
                                  const DicomRenderSettings& settings)
{
    return renderObject(object, image, window, settings, false);
}

int RenderUtils::renderDicomImage(QSharedPointer<Frame>& frame, QImage& image, const DicomWindowLevel& window,
                                  const DicomRenderSettings& settings)
{
    return renderFrame(frame, image, window, settings, false);
}

int RenderUtils::renderObject(DicomObject* object, QImage& image, const DicomWindowLevel& window,
                              const DicomRenderSettings& settings, bool overBlack)
{
    // Only what is missing is loaded. With the description present, just the memory check and
    // pixel load run. Without it, the description is read first so memory can be checked before
    // pixels are decoded.
    if (!object->isImageInfoLoaded() || object->pixelData().isEmpty()) {
        if (object->isImageInfoLoaded() && !DicomRenderUtils::isEnoughMemoryForRender(object->imageInfo()))
            return Result::NotEnoughMemory;
        if (!object->isImageInfoLoaded()) {
            // The description is needed for the memory check; it is cheap.
            if (!DicomRenderUtils::loadObject(object, false, nullptr, false))
                return Result::RenderError;
            if (!DicomRenderUtils::isEnoughMemoryForRender(object->imageInfo()))
                return Result::NotEnoughMemory;
        }
        if (!DicomRenderUtils::loadObject(object, true, nullptr, false))
            return Result::RenderError;
    }
    const DcmImageInfo& info = object->imageInfo();
    return renderWithStoredTable(object->pixelData(), info, effectiveWindow(window, info), settings, image,
                                 overBlack ? Backdrop::OpaqueBlack : Backdrop::None);
}

int RenderUtils::renderFrame(QSharedPointer<Frame>& frame, QImage& image, const DicomWindowLevel& window,
                             const DicomRenderSettings& settings, bool overBlack)
{
    // A frame carries its own pixels and description, so nothing is loaded here; missing either is
    // an error.
    if (frame->data.isEmpty() || !frame->imageInfo)
        return Result::RenderError;
    const DcmImageInfo& info = *frame->imageInfo;
    if (!DicomRenderUtils::isEnoughMemoryForRender(info))
        return Result::NotEnoughMemory;
    return renderWithStoredTable(frame->data, info, effectiveWindow(window, info), settings, image,
                                 overBlack ? Backdrop::OpaqueBlack : Backdrop::None);
}

QImage RenderUtils::makeThumbnailWithKeepingAspectRatio(const QImage& source, int width, int height, bool& ok)
{
    const QImage scaled = source.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // KeepAspectRatio fits the picture inside the box: 512 x 256 into 128 x 128 gives 128 x 64.
    if (scaled.isNull()) {
        ok = false;
        return scaled;
    }
    ok = true;
    // An opaque image already equals its composite over black, so the painter pass is skipped.
    if (isOpaque(scaled))
        return scaled;
    QImage result(scaled.size(), scaled.format());
    result.fill(0xFF000000u);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, scaled);
    painter.end();
    return result;
}

QImage RenderUtils::makeThumbnailWithBorder(const QImage& source, int width, int height, const QColor& color, bool& ok)
{
    // A source that fills the box and hides the border is the answer.
    if (source.width() == width && source.height() == height && isOpaque(source)) {
        ok = true;
        return source;
    }
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    // The colour shows wherever the source leaves the box uncovered or is transparent; a null
    // source leaves a plain box, and ok is true either way.
    result.fill(color);
    ok = true;
    if (!source.isNull()) {
        QPainter painter(&result);
        // Halves are truncated separately: a 63-wide source in a 128-wide box lands at x = 64 - 31
        // = 33, leaving 33 columns on the left and 32 on the right.
        painter.drawImage(width / 2 - source.width() / 2, height / 2 - source.height() / 2, source);
    }
    return result;
}

int RenderUtils::renderOverBlack(const QSize& size, const std::function<int(QImage&)>& render, QImage& image)
{
    QImage rendered;
    const int result = render(rendered);
    // Callers render with overBlack, so a successful render of the expected size is already as
    // drawn over black and is taken as it is.
    if (result == Result::Rendered && rendered.size() == size) {
        image = rendered;
        return result;
    }
    image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF000000u);
    // A render of another size is stretched to fill size; a failed one leaves the canvas black,
    // and its code is still returned.
    if (result == Result::Rendered) {
        QPainter painter(&image);
        painter.drawImage(QRect(QPoint(0, 0), size), rendered);
    }
    return result;
}

int RenderUtils::makeThumbnailWithKeepingAspectRatio(QSharedPointer<Frame>& frame, QImage& image,
                                                     const DicomWindowLevel& window,
                                                     const DicomRenderSettings& settings)
{
    if (!frame || !frame->imageInfo)
        return Result::RenderError;
    return renderOverBlack(frame->imageInfo->getFrameOriginalImageSize(),
                           [&](QImage& rendered) { return renderFrame(frame, rendered, window, settings, true); },
                           image);
}

int RenderUtils::makeThumbnailWithKeepingAspectRatio(DicomObject* object, QImage& image,
                                                     const DicomWindowLevel& window,
                                                     const DicomRenderSettings& settings)
{
    // The file is read once: the pixel data is decoded from the same read
    // that gave the image description. A record whose frame was decoded
    // before (the WADO resources load it first) is drawn as it is.
    DcmFileFormat fileFormat;
    const bool decoded = object->isImageInfoLoaded() && !object->pixelData().isEmpty();
    if (!decoded) {
        const QString path = object->getFullPath();
        QSharedPointer<QIODevice> file(new QFile(path));
        if (!file->open(QIODevice::ReadOnly)) {
            Log::logMessage(Log::WARN, nullptr, 0, -1, LogRanks::serverCore, Log::m_forceConsoleOutput)
                << "makeThumbnailWithKeepingAspectRatio: error loading file: " << path;
            return Result::FileError;
        }
        DcmQIODeviceInputStream stream(file);
        fileFormat.transferInit();
        // EXS_Unknown lets the transfer syntax be detected from the stream; values longer than
        // 4096 bytes are not read into memory by this call.
        const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
        fileFormat.transferEnd();
        if (condition.bad()) {
            Log::logMessage(Log::ERROR, nullptr, 0, -1, LogRanks::serverCore, Log::m_forceConsoleOutput)
                << "makeThumbnailWithKeepingAspectRatio: cannot load dicom image by path " << path;
            return Result::FileError;
        }
        // The description comes from the dataset just read, so the render step can check memory
        // before any pixel is decoded.
        if (!DicomRenderUtils::loadObjectImageInfo(object, fileFormat.getDataset()))
            return Result::RenderError;
    }
    return renderOverBlack(object->imageInfo().getFrameOriginalImageSize(),
                           [&](QImage& rendered) {
                               // Pixels are missing here only when the file was read above, so
                               // fileFormat holds that dataset when it is handed to loadObject.
                               if (object->pixelData().isEmpty()) {
                                   if (!DicomRenderUtils::isEnoughMemoryForRender(object->imageInfo()))
                                       return int(Result::NotEnoughMemory);
                                   if (!DicomRenderUtils::loadObject(object, true, &fileFormat, false))
                                       return int(Result::RenderError);
                               }
                               return renderObject(object, rendered, window, settings, true);
                           },
                           image);
}
