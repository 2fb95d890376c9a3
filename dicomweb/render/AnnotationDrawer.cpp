/*
 * Draws overlays on a QImage through PainterCustom: technique text at the left, an orientation
 * cube, edge letters and a ruler at the right. The cube and the edge letters share letters worked
 * out once from the image orientation, and later calls reuse them whichever object they get. Each
 * draw method first checks that the object exists and has its image info loaded; otherwise it logs
 * and draws nothing. Outlines come from four black copies moved one pixel each way, then a white
 * copy on top.
 */
#include "dicomweb/render/AnnotationDrawer.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "dicomweb/render/PainterCustom.h"

#include <QImage>
#include <QVector3D>

#include <cmath>

namespace {

// Pixels between description lines; the top block moves down by it, the bottom block moves up.
const int lineStep = 25;

QPen borderPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// A null series counts as not ultrasound.
bool isUltrasound(const Series* series)
{
    return series && series->getModality() == QLatin1String("US");
}

} // namespace

// Returns the signed component of largest magnitude; only a strictly larger one replaces the
// earlier axis, so ties keep it. Example: (0.2, -0.9, 0.1) gives y and -0.9.
double AnnotationDrawer::getAbsMax(const QVector3D& vector, Axis& axis)
{
    axis = x;
    double value = vector.x();
    if (std::fabs(vector.y()) > std::fabs(value)) {
        axis = y;
        value = vector.y();
    }
    if (std::fabs(vector.z()) > std::fabs(value)) {
        axis = z;
        value = vector.z();
    }
    return value;
}

// A zero value leaves both letters unchanged. Example: axis x with value 0.98 gives first 'R' and
// second 'L'; a negative value swaps them.
void AnnotationDrawer::calculateCubeLetters(Axis axis, double value, QChar& first, QChar& second)
{
    if (value == 0)
        return;
    const bool positive = value > 0;
    switch (axis) {
    case x:
        first = positive ? 'R' : 'L';
        second = positive ? 'L' : 'R';
        break;
    case y:
        first = positive ? 'A' : 'P';
        second = positive ? 'P' : 'A';
        break;
    case z:
        first = positive ? 'F' : 'H';
        second = positive ? 'H' : 'F';
        break;
    }
}

// The six orientation values are the row direction and then the column direction, and their cross
// product is the normal. Example: row (1,0,0) and column (0,1,0) give left 'R', right 'L', top
// 'A', bottom 'P' and normalFrom 'F'. Without position and orientation it returns false and the
// letters stay unready.
bool AnnotationDrawer::calculateOrientationLettersPosition(const DicomObject* object)
{
    const DcmImageInfo& info = object->imageInfo();
    if (!info.hasPositionAndOrientation())
        return false;
    const double* o = info.getOrientation();
    const QVector3D row{float(o[0]), float(o[1]), float(o[2])};
    const QVector3D column{float(o[3]), float(o[4]), float(o[5])};
    const QVector3D normal = QVector3D::crossProduct(row, column);
    Axis axis = x;
    double value = getAbsMax(row, axis);
    calculateCubeLetters(axis, value, letters.left, letters.right);
    value = getAbsMax(column, axis);
    calculateCubeLetters(axis, value, letters.top, letters.bottom);
    value = getAbsMax(normal, axis);
    calculateCubeLetters(axis, value, letters.normalFrom, letters.normalTo);
    lettersReady = true;
    return true;
}

// A failed attempt is not remembered, so the next call tries again.
bool AnnotationDrawer::ensureLetters(const DicomObject* object)
{
    return lettersReady || calculateOrientationLettersPosition(object);
}

void AnnotationDrawer::drawRectWithBlackBorder(const QRect& rect, PainterCustom& painter)
{
    painter.setPen(borderPen(Qt::black, 3.0));
    painter.drawRect(rect.translated(1, 0));
    painter.drawRect(rect.translated(-1, 0));
    painter.drawRect(rect.translated(0, 1));
    painter.drawRect(rect.translated(0, -1));
    painter.setPen(borderPen(Qt::white, 3.0));
    painter.drawRect(rect);
}

void AnnotationDrawer::drawTextWithBlackBorder(const QString& text, const QPoint& point, PainterCustom& painter)
{
    painter.setPen(Qt::black);
    painter.drawText(QPoint(point.x() + 1, point.y()), text);
    painter.drawText(QPoint(point.x() - 1, point.y()), text);
    painter.drawText(QPoint(point.x(), point.y() + 1), text);
    painter.drawText(QPoint(point.x(), point.y() - 1), text);
    painter.setPen(Qt::white);
    painter.drawText(point, text);
}

// The box is a 114-pixel square ending 41 pixels from the right and bottom edges, for example
// (357,357)-(471,471) on a 512×512 image; the letters sit above, below and beside it, with
// normalFrom inside.
void AnnotationDrawer::drawCube(const DicomObject* object, QImage& image)
{
    if (!object || !object->isImageInfoLoaded()) {
        Log::error(QStringLiteral("drawCube: dicomObject is null or not loaded. Cube will not be drawn"));
        return;
    }
    if (!ensureLetters(object))
        return;
    const int w = image.width();
    const int h = image.height();
    PainterCustom painter(&image);
    painter.setPen(Qt::white);
    drawRectWithBlackBorder(QRect(QPoint(w - 155, h - 155), QPoint(w - 41, h - 41)), painter);
    painter.setFont(QFont(m_fontFamily, cubeFontSize));
    drawTextWithBlackBorder(letters.normalFrom, QPoint(w - 106, h - 86), painter);
    drawTextWithBlackBorder(letters.bottom, QPoint(w - 106, h - 8), painter);
    drawTextWithBlackBorder(letters.top, QPoint(w - 106, h - 163), painter);
    drawTextWithBlackBorder(letters.right, QPoint(w - 32, h - 86), painter);
    drawTextWithBlackBorder(letters.left, QPoint(w - 180, h - 86), painter);
}

void AnnotationDrawer::drawLetters(const DicomObject* object, QImage& image)
{
    if (!object || !object->isImageInfoLoaded()) {
        Log::error(QStringLiteral("drawLetters: dicomObject is null or not loaded. Letters will not be drawn"));
        return;
    }
    if (!ensureLetters(object))
        return;
    PainterCustom painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(m_fontFamily, cubeFontSize));
    const FontMetricsCustom metrics = painter.fontMetrics();
    int sum = 0;
    // The mean width of all six letters insets the right letter whichever letter it is; the
    // division truncates.
    for (const char* letter : {"A", "P", "H", "F", "L", "R"})
        sum += metrics.width(QString::fromLatin1(letter));
    const int average = sum / 6;
    const int halfWidth = image.width() / 2;
    const int halfHeight = image.height() / 2;
    drawTextWithBlackBorder(letters.left, QPoint(6, halfHeight), painter);
    drawTextWithBlackBorder(letters.right, QPoint(image.width() - average - 6, halfHeight), painter);
    drawTextWithBlackBorder(letters.top, QPoint(halfWidth, 22), painter);
    drawTextWithBlackBorder(letters.bottom, QPoint(halfWidth, image.height() - 6), painter);
}

// The top block runs from (10,25) downward: MR echo and repetition times, then the series
// description. The bottom block runs from 10 pixels above the edge upward in the order lines are
// added, so thickness is lowest. Without a series only thickness, location and size appear.
void AnnotationDrawer::drawDescriptions(const DicomObject* object, QImage& image)
{
    if (!object || !object->isImageInfoLoaded()) {
        LOG_ERROR(LogRanks::root, -1) << "drawDescriptions: dicomObject is null or not loaded. "
                                      << "Descriptions will not be drawn";
        return;
    }
    const DcmImageInfo& info = object->imageInfo();
    const Series* series = object->getSeries();
    PainterCustom painter(&image);
    painter.setFont(QFont(m_fontFamily, descriptionFontSize));

    QPoint point(10, 25);
    if (series) {
        if (series->getModality() == QLatin1String("MR")) {
            drawTextWithBlackBorder(QStringLiteral("TE: ") + QString::number(info.getEchoTime(), 'g', 6) +
                                        QStringLiteral("  ") + QStringLiteral("TR: ") +
                                        QString::number(info.getRepetitionTime(), 'g', 6),
                                    point, painter);
            point.ry() += lineStep;
        }
        drawTextWithBlackBorder(series->getSeriesDescription(), point, painter);
    }

    point = QPoint(10, image.height() - 10);
    auto line = [&](const QString& text) {
        drawTextWithBlackBorder(text, point, painter);
        point.ry() -= lineStep;
    };
    // A thickness of magnitude 1e-5 or less adds no line.
    if (std::fabs(info.getSliceThickness()) > 0.00001)
        line(QStringLiteral("Thickness: ") + QString::number(info.getSliceThickness(), 'f', 2) +
             QStringLiteral(" mm"));
    // The stored slice location wins, then the distance from position and orientation; with
    // neither, no line is drawn.
    if (info.hasSliceLocation())
        line(QStringLiteral("Location: ") + QString::number(info.getSliceLocation(), 'f', 2) + QStringLiteral(" mm"));
    else if (info.hasPositionAndOrientation())
        line(QStringLiteral("Location: ") + QString::number(float(info.getDistance()), 'f', 2) +
             QStringLiteral(" mm"));
    // FOV and image number need a series that is not ultrasound; FOV also needs a spacing value
    // that is not zero. Example: 512 columns at spacing[0] 0.5 give an FOV width of 256.0.
    const bool imageSeries = series && !isUltrasound(series);
    const double* spacing = info.getPixelSpacing();
    if (imageSeries && !(spacing[0] == 0 && spacing[1] == 0)) {
        const float fovX = float(info.getColumns() * spacing[0]);
        const float fovY = float(info.getRows() * spacing[1]);
        line(QStringLiteral("FOV: ") + QString::number(fovX, 'f', 1) + QStringLiteral("x") +
             QString::number(fovY, 'f', 1) + QStringLiteral(" mm"));
    }
    line(QStringLiteral("Image size: %1x%2").arg(info.getColumns()).arg(info.getRows()));
    if (imageSeries) {
        // A non-numeric instance number shows as 0; one above the series count turns both numbers
        // to 1, so 5 of 3 shows 1/1.
        bool ok = false;
        int number = object->getInstanceNumber().toInt(&ok);
        if (!ok)
            number = 0;
        int total = info.getNumberOfInstancesInSeries();
        if (number > total)
            number = total = 1;
        line(QStringLiteral("Image No.: %1/%2").arg(number).arg(total));
    }
}

// scale is output pixels per source row, so dividing spacing[1] by it gives units per output
// pixel. Example: 512 rows drawn at height 1024 with spacing 0.5 give scale 2, 0.25 per pixel, and
// 10 / 0.25 = 40 pixels per rulerUnit.
void AnnotationDrawer::calculateRulerCantimeterSizeH(const DicomObject* object, int height,
                                                     float& pixelsPerUnit) const
{
    const DcmImageInfo& info = object->imageInfo();
    const double scale = double(height) / info.getRows();
    pixelsPerUnit = float(rulerUnit / (info.getPixelSpacing()[1] / scale));
}

// Draws the bar down from top, then leftward ticks every step pixels, both ends included when
// length is a whole number of steps: 11 ticks for 10 steps. It leaves the pen at tickPenWidth.
void AnnotationDrawer::drawRightRulerInner(float step, float length, const QPoint& top, PainterCustom& painter) const
{
    painter.drawLine(top, QPoint(top.x(), top.y() + int(length)));
    painter.setPen(QPen(painter.pen().color(), int(tickPenWidth), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const double count = double(length) / step;
    // A negative or undefined count (no spacing, no rows) draws no tick.
    if (!(count >= 0))
        return;
    for (int i = 0; i <= count; ++i) {
        const double tickY = top.y() + i * double(step);
        painter.drawLine(QPointF(top.x(), tickY), QPointF(top.x() - tickLength, tickY));
    }
}

// size gives the height the scale is worked out for, and image is the surface drawn on. A
// spacing[1] of magnitude 1e-12 or less is refused before it becomes a divisor. The ruler spans 10
// steps, centred vertically, 30 pixels in from the right edge.
void AnnotationDrawer::drawRightRuler(const DicomObject* object, const QSize& size, QImage& image)
{
    if (!object || !object->isImageInfoLoaded()) {
        Log::error(QStringLiteral("drawRightRuler: dicomObject is null or not loaded. Ruler will not be drawn"));
        return;
    }
    if (std::fabs(object->imageInfo().getPixelSpacing()[1]) <= 1e-12) {
        LOG_WARN(LogRanks::root, -1) << "drawRightRuler: cannot draw ruler for dicomObject with id "
                                     << object->getDatabaseId();
        return;
    }
    float step = 0;
    calculateRulerCantimeterSizeH(object, size.height(), step);
    const float length = step * 10;
    const QPoint top(int(image.width() - rulerMargin * 1.2), int(image.height() / 2 - length * 0.5));

    PainterCustom painter(&image);
    painter.setPen(borderPen(Qt::black, rulerPenWidth));
    drawRightRulerInner(step, length, top + QPoint(1, 0), painter);
    // The pen is set again before each pass because drawRightRulerInner leaves it at the tick
    // width.
    painter.setPen(borderPen(Qt::black, rulerPenWidth));
    drawRightRulerInner(step, length, top + QPoint(-1, 0), painter);
    painter.setPen(borderPen(Qt::black, rulerPenWidth));
    drawRightRulerInner(step, length, top + QPoint(0, 1), painter);
    painter.setPen(borderPen(Qt::black, rulerPenWidth));
    drawRightRulerInner(step, length, top + QPoint(0, -1), painter);
    painter.setPen(borderPen(Qt::white, rulerPenWidth));
    drawRightRulerInner(step, length, top, painter);

    painter.setFont(QFont(m_fontFamily, 20));
    drawTextWithBlackBorder(QStringLiteral("10cm"), QPoint(top.x() - 24, top.y() + int(length) + 22), painter);
}
