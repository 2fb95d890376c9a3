#pragma once

#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/render/DicomWindowLevel.h"
#include "dicomweb/render/Frame.h"

#include <QColor>
#include <QImage>
#include <QSharedPointer>

#include <functional>

class DcmImageInfo;
class DicomObject;

// Turns decoded pixel data into images and scales images for thumbnails.
// Grey pixels pass the modality transform (Rescale Slope and Intercept, in
// floating point), then the window and the preset, premultiplied by alpha.
class RenderUtils
{
public:
    enum Result { Rendered = 0, FileError = 1, NotEnoughMemory = 2, RenderError = 3 };

    static constexpr int tableFirst = -32768;
    static constexpr int tableLast = 32767;

    // Premultiplied BGRA entries for the values first..last; null when
    // last < first. The caller releases it with delete[].
    static quint32* createLookupTable(const DicomWindowLevel& window, const DicomRenderSettings& settings, int first,
                                      int last);
    // A table indexed by the stored sample (16-bit read as signed, 8-bit as
    // unsigned) from firstSample to lastSample, within -32768..32767, whose
    // entries are the colours of the samples' modality values; null when the
    // range is empty. An entry does not depend on the range asked for.
    static quint32* createStoredValueTable(const DcmImageInfo& info, const DicomWindowLevel& window,
                                           const DicomRenderSettings& settings, int firstSample = tableFirst,
                                           int lastSample = tableLast);

    static int renderDicomImage(const QByteArray& pixels, const DcmImageInfo& info, const quint32* table,
                                int tableFirstValue, QImage& image);
    static int renderDicomImage(DicomObject* object, QImage& image, const DicomWindowLevel& window,
                                const DicomRenderSettings& settings);
    static int renderDicomImage(QSharedPointer<Frame>& frame, QImage& image, const DicomWindowLevel& window,
                                const DicomRenderSettings& settings);

    static QImage makeThumbnailWithKeepingAspectRatio(const QImage& source, int width, int height, bool& ok);
    static QImage makeThumbnailWithBorder(const QImage& source, int width, int height, const QColor& color, bool& ok);
    static int makeThumbnailWithKeepingAspectRatio(QSharedPointer<Frame>& frame, QImage& image,
                                                   const DicomWindowLevel& window, const DicomRenderSettings& settings);
    static int makeThumbnailWithKeepingAspectRatio(DicomObject* object, QImage& image, const DicomWindowLevel& window,
                                                   const DicomRenderSettings& settings);

private:
    // As renderDicomImage; with `overBlack` the picture comes out as drawn
    // over opaque black.
    static int renderObject(DicomObject* object, QImage& image, const DicomWindowLevel& window,
                            const DicomRenderSettings& settings, bool overBlack);
    static int renderFrame(QSharedPointer<Frame>& frame, QImage& image, const DicomWindowLevel& window,
                           const DicomRenderSettings& settings, bool overBlack);
    // `render` draws a size x size picture over opaque black; `image`
    // becomes it, or stays opaque black when `render` fails.
    static int renderOverBlack(const QSize& size, const std::function<int(QImage&)>& render, QImage& image);
};
