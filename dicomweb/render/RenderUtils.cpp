#include "dicomweb/render/RenderUtils.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicomweb/render/DicomRenderUtils.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Widest span of modality values a colour table covers; beyond it the
// values are clamped, which only matters outside any sensible window.
const qint64 maxTableSpan = qint64(1) << 22;

DicomWindowLevel effectiveWindow(const DicomWindowLevel& requested, const DcmImageInfo& info)
{
    if (requested.defined())
        return requested;
    return DicomWindowLevel(info.getWindowCenter(), info.getWindowWidth());
}

int renderWithStoredTable(const QByteArray& pixels, const DcmImageInfo& info, const DicomWindowLevel& window,
                          const DicomRenderSettings& settings, QImage& image)
{
    std::unique_ptr<quint32[]> table(RenderUtils::createStoredValueTable(info, window, settings));
    return RenderUtils::renderDicomImage(pixels, info, table.get(), RenderUtils::tableFirst, image);
}

} // namespace

quint32* RenderUtils::createLookupTable(const DicomWindowLevel& window, const DicomRenderSettings& settings, int first,
                                        int last)
{
    quint32* table = settings.createColorLookupTableBGRA8(first, last, window);
    if (!table)
        return nullptr;
    const qint64 count = qint64(last) - first + 1;
    for (qint64 k = 0; k < count; ++k) {
        const quint32 e = table[k];
        const quint32 a = e >> 24;
        const quint32 r = ((e >> 16) & 0xFF) * a / 255;
        const quint32 g = ((e >> 8) & 0xFF) * a / 255;
        const quint32 b = (e & 0xFF) * a / 255;
        table[k] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return table;
}

quint32* RenderUtils::createStoredValueTable(const DcmImageInfo& info, const DicomWindowLevel& window,
                                             const DicomRenderSettings& settings)
{
    const int entries = tableLast - tableFirst + 1;
    const bool eightBit = info.getBitsAllocated() == 8;
    // The modality value of every possible sample.
    std::unique_ptr<double[]> values(new double[entries]);
    double low = 0, high = 0;
    bool first = true;
    for (int k = 0; k < entries; ++k) {
        const int sample = k + tableFirst;
        if (eightBit && (sample < 0 || sample > 255)) {
            values[k] = 0;
            continue;
        }
        const double m = DicomRenderUtils::modalityValue(static_cast<quint32>(sample) & 0xFFFFu, info);
        values[k] = m;
        if (first || m < low)
            low = m;
        if (first || m > high)
            high = m;
        first = false;
    }
    qint64 from = static_cast<qint64>(std::floor(low));
    qint64 to = static_cast<qint64>(std::ceil(high));
    if (to - from + 1 > maxTableSpan) {
        const double c = window.defined() ? window.getCenter() : (low + high) / 2;
        from = std::max(from, static_cast<qint64>(std::floor(c - maxTableSpan / 2)));
        to = std::min(to, from + maxTableSpan - 1);
    }
    std::unique_ptr<quint32[]> colours(createLookupTable(window, settings, static_cast<int>(from), static_cast<int>(to)));
    quint32* table = new quint32[entries];
    for (int k = 0; k < entries; ++k) {
        qint64 index = std::llround(values[k]);
        index = std::min(std::max(index, from), to) - from;
        table[k] = colours ? colours[index] : 0;
    }
    return table;
}

int RenderUtils::renderDicomImage(const QByteArray& pixels, const DcmImageInfo& info, const quint32* table,
                                  int tableFirstValue, QImage& image)
{
    const int columns = info.getColumns();
    const int rows = info.getRows();
    image = QImage(columns, rows, QImage::Format_ARGB32_Premultiplied);
    const qint64 count = qint64(columns) * rows;
    const quint16 samples = info.getSamplesPerPixel();
    const quint16 bits = info.getBitsAllocated();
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
    return renderWithStoredTable(object->pixelData(), info, effectiveWindow(window, info), settings, image);
}

int RenderUtils::renderDicomImage(QSharedPointer<Frame>& frame, QImage& image, const DicomWindowLevel& window,
                                  const DicomRenderSettings& settings)
{
    if (frame->data.isEmpty() || !frame->imageInfo)
        return Result::RenderError;
    const DcmImageInfo& info = *frame->imageInfo;
    if (!DicomRenderUtils::isEnoughMemoryForRender(info))
        return Result::NotEnoughMemory;
    return renderWithStoredTable(frame->data, info, effectiveWindow(window, info), settings, image);
}

QImage RenderUtils::makeThumbnailWithKeepingAspectRatio(const QImage& source, int width, int height, bool& ok)
{
    const QImage scaled = source.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        ok = false;
        return scaled;
    }
    QImage result(scaled.size(), scaled.format());
    result.fill(0xFF000000u);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, scaled);
    painter.end();
    ok = true;
    return result;
}

QImage RenderUtils::makeThumbnailWithBorder(const QImage& source, int width, int height, const QColor& color, bool& ok)
{
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    result.fill(color);
    ok = true;
    if (!source.isNull()) {
        QPainter painter(&result);
        painter.drawImage(width / 2 - source.width() / 2, height / 2 - source.height() / 2, source);
    }
    return result;
}

int RenderUtils::makeThumbnailWithKeepingAspectRatio(QSharedPointer<Frame>& frame, QImage& image,
                                                     const DicomWindowLevel& window,
                                                     const DicomRenderSettings& settings)
{
    if (!frame || !frame->imageInfo)
        return Result::RenderError;
    const QSize size = frame->imageInfo->getFrameOriginalImageSize();
    image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF000000u);
    QImage rendered;
    const int result = renderDicomImage(frame, rendered, window, settings);
    if (result != Result::Rendered)
        return result;
    QPainter painter(&image);
    painter.drawImage(QRect(QPoint(0, 0), size), rendered);
    return Result::Rendered;
}

int RenderUtils::makeThumbnailWithKeepingAspectRatio(DicomObject* object, QImage& image,
                                                     const DicomWindowLevel& window,
                                                     const DicomRenderSettings& settings)
{
    const QString path = object->getFullPath();
    QSharedPointer<QIODevice> file(new QFile(path));
    if (!file->open(QIODevice::ReadOnly)) {
        Log::logMessage(Log::WARN, nullptr, 0, -1, LogRanks::serverCore, Log::m_forceConsoleOutput)
            << "makeThumbnailWithKeepingAspectRatio: error loading file: " << path;
        return Result::FileError;
    }
    {
        DcmFileFormat fileFormat;
        DcmQIODeviceInputStream stream(file);
        fileFormat.transferInit();
        const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
        fileFormat.transferEnd();
        if (condition.bad()) {
            Log::logMessage(Log::ERROR, nullptr, 0, -1, LogRanks::serverCore, Log::m_forceConsoleOutput)
                << "makeThumbnailWithKeepingAspectRatio: cannot load dicom image by path " << path;
            return Result::FileError;
        }
        if (!DicomRenderUtils::loadObjectImageInfo(object, fileFormat.getDataset()))
            return Result::RenderError;
    }
    file->close();
    const QSize size = object->imageInfo().getFrameOriginalImageSize();
    image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF000000u);
    QImage rendered;
    const int result = renderDicomImage(object, rendered, window, settings);
    if (result != Result::Rendered)
        return result;
    QPainter painter(&image);
    painter.drawImage(QRect(QPoint(0, 0), size), rendered);
    return Result::Rendered;
}
