/*
 * Draws text onto the painter's QImage with libgd and FreeType. drawText takes the size from the
 * font and the colour from the pen, and drawTextGD measures the string, draws it on a gd copy of
 * the region under it, then paints that copy back opaque. The two converters move the pixels
 * between the formats.
 */
#include "dicomweb/render/PainterCustom.h"

#include "core/Log.h"
#include "settings/FontSettings.h"

#include <gd.h>

gdImageStruct* PainterCustom::gdImageFromQImage(const QImage& image)
{
    // gd treats alpha 0 as opaque, so masking off Qt's alpha byte makes every copied pixel opaque;
    // the source must hold 32 bits per pixel.
    gdImagePtr gd = gdImageCreateTrueColor(image.width(), image.height());
    if (!gd)
        return nullptr;
    for (int y = 0; y < image.height(); ++y) {
        const quint32* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            gd->tpixels[y][x] = static_cast<int>(line[x] & 0x00FFFFFFu);
    }
    return gd;
}

QImage PainterCustom::qImageFromGDImage(gdImageStruct* gd)
{
    QImage image(gdImageSX(gd), gdImageSY(gd), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        quint32* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xFF000000u | (static_cast<quint32>(gd->tpixels[y][x]) & 0x00FFFFFFu);
    }
    return image;
}

void PainterCustom::drawTextGD(const QString& text, const QPoint& point, double pointSize, int colour, QImage* image)
{
    const QString path = FontSettings::instance()->getFontPath();
    if (path.isEmpty()) {
        Log::error(QStringLiteral("Path to font.ttf is empty"));
        return;
    }
    QByteArray utf8 = text.toUtf8();
    QByteArray fontPath = path.toUtf8();
    int brect[8] = {};
    const char* error = gdImageStringFT(nullptr, brect, 0, fontPath.data(), pointSize, 0.0, 0, 0, utf8.data());
    if (error)
        Log::error(QStringLiteral("Error: ") + QString::fromLocal8Bit(error));
    // A quarter of the height is added below the baseline for descenders: h 16 gives q 4 and a
    // 20-row region whose top is 16 rows above point.
    const int h = brect[1] - brect[7];
    const int q = h / 4;
    const int w = brect[2] - brect[0];

    // FreeType blends against the pixels already there, so it draws on a
    // copy of the region under the text, which is then pasted back.
    const QImage region =
        image->copy(QRect(point.x(), point.y() - h, w, h + q)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    gdImagePtr gd = region.isNull() ? nullptr : gdImageFromQImage(region);
    if (!gd) {
        Log::error(QStringLiteral("Error: cannot create image"));
        return;
    }
    gdImageSaveAlpha(gd, 1);
    // Drawing the baseline at row h of the copy puts it at point.y() in the image.
    error = gdImageStringFT(gd, brect, colour, fontPath.data(), pointSize, 0.0, 0, h, utf8.data());
    if (error)
        Log::error(QStringLiteral("Error: ") + QString::fromLocal8Bit(error));
    QPainter::drawImage(QPoint(point.x(), point.y() - h), qImageFromGDImage(gd));
    gdImageDestroy(gd);
}

void PainterCustom::drawText(const QPoint& point, const QString& text)
{
    // This uses the same size offset as FontMetricsCustom, so measured and drawn widths agree; the
    // pen's alpha is dropped, which gd reads as opaque.
    drawTextGD(text, point, font().pointSize() - 3.0, static_cast<int>(pen().color().rgba() & 0x00FFFFFFu),
               static_cast<QImage*>(device()));
}

void PainterCustom::setFont(const QFont& font)
{
    QPainter::setFont(font);
    metrics.setFont(font);
}
