#pragma once

#include "dicomweb/render/FontMetricsCustom.h"

#include <QImage>
#include <QPainter>

struct gdImageStruct;

// A painter whose text comes from the server's own font file, rasterised
// by libgd and FreeType, so annotations look the same on every machine
// whatever fonts it has. Open it only on 32-bit QImages.
class PainterCustom : public QPainter
{
public:
    using QPainter::QPainter;

    static gdImageStruct* gdImageFromQImage(const QImage& image);
    static QImage qImageFromGDImage(gdImageStruct* image);

    FontMetricsCustom fontMetrics() const { return metrics; }
    void drawTextGD(const QString& text, const QPoint& point, double pointSize, int colour, QImage* image);
    void drawText(const QPoint& point, const QString& text);
    void setFont(const QFont& font);

private:
    FontMetricsCustom metrics;
};
