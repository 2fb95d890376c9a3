/*
 * Renders a DICOM instance, or one of its frames, into an encoded thumbnail and maps each outcome
 * to an HTTP status. Both getThumbnail overloads render through RenderUtils and turn its result
 * into a status with statusOf. On success they hand the picture to finish, which draws the
 * requested annotation, crops it by a percentage region, clamps the output box, scales it keeping
 * the aspect ratio onto a black border and encodes it into out. The annotation helpers load image
 * info on demand through ensureLoaded and share one static font and a 25-pixel line step. The
 * technique overlay turns the image orientation into direction letters, drawn at the picture's
 * edges and around a square at the bottom right.
 */
#include "dicomweb/render/ThumbnailRender.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicomweb/render/AnnotationDrawer.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/render/PainterCustom.h"
#include "dicomweb/render/RenderUtils.h"

#include <QBuffer>
#include <QVector3D>

#include <cmath>

namespace {

// Vertical distance in pixels between stacked annotation lines, matching the 24-point font.
const int lineStep = 25;

// The function-local static builds the font once, on first use, and every later call returns the
// same object.
const QFont& annotationFont()
{
    static const QFont font(QStringLiteral("Arial"), 24);
    return font;
}

void drawTextWithBlackBorder(const QString& text, const QPoint& point, PainterCustom& painter)
{
    AnnotationDrawer::drawTextWithBlackBorder(text, point, painter);
}

// Leaves first and second unchanged when value is exactly 0. Otherwise the sign picks the pair: a
// positive X value gives 'R' then 'L', and a negative Z value gives 'H' then 'F'.
void calculateCubeLetters(Qt::Axis axis, double value, QChar& first, QChar& second)
{
    if (value == 0)
        return;
    const bool positive = value > 0;
    switch (axis) {
    case Qt::YAxis:
        first = positive ? 'A' : 'P';
        second = positive ? 'P' : 'A';
        break;
    case Qt::ZAxis:
        first = positive ? 'F' : 'H';
        second = positive ? 'H' : 'F';
        break;
    default:
        first = positive ? 'R' : 'L';
        second = positive ? 'L' : 'R';
        break;
    }
}

// Picks the axis with the largest absolute component. Because the comparisons are strict, ties go
// to X, then Y. For v = (0.3, -0.9, 0.3), Y wins with a negative value, so first is 'P' and second
// is 'A'.
void lettersFor(const QVector3D& v, QChar& first, QChar& second)
{
    Qt::Axis axis = Qt::XAxis;
    double value = v.x();
    if (std::fabs(v.y()) > std::fabs(v.x())) {
        axis = Qt::YAxis;
        value = v.y();
    }
    if (std::fabs(v.z()) > std::fabs(value)) {
        axis = Qt::ZAxis;
        value = v.z();
    }
    calculateCubeLetters(axis, value, first, second);
}

// An instance number that does not parse as an integer is shown as 0.
QString imageNumberLine(const DicomObject& object)
{
    bool ok = false;
    int number = object.getInstanceNumber().toInt(&ok);
    if (!ok)
        number = 0;
    int total = object.imageInfo().getNumberOfInstancesInSeries();
    if (number > total)
        number = total = 1;
    return QStringLiteral("Image No.: %1/%2").arg(number).arg(total);
}

// Loads the object through DicomRenderUtils only when its image info is not loaded yet; a failed
// load is logged with the SOP Instance UID.
bool ensureLoaded(QSharedPointer<DicomObject>& object)
{
    if (object->isImageInfoLoaded())
        return true;
    if (DicomRenderUtils::loadObject(object.data(), true, nullptr, false))
        return true;
    Log::logMessage(Log::ERROR, nullptr, 0, -1, LogRanks::wado, Log::m_forceConsoleOutput)
        << "drawAnnotation: error loading Object with UID: " << object->getSopInstanceUid();
    return false;
}

// Stacks lines upward from the bottom-left corner, so the first line drawn is the lowest. Nothing
// is drawn when the object has no series or the series has no study.
void drawPatientDescription(QImage& image, QSharedPointer<DicomObject>& object)
{
    if (!ensureLoaded(object))
        return;
    PainterCustom painter(&image);
    painter.setFont(annotationFont());
    Series* series = object->getSeries();
    if (!series || !series->getStudy())
        return;
    const Study* study = series->getStudy();
    const DcmImageInfo& info = object->imageInfo();
    // The first baseline sits 10 pixels above the bottom edge; each later line is 25 pixels
    // higher.
    QPoint point(10, image.height() - 10);
    auto line = [&](const QString& text) {
        drawTextWithBlackBorder(text, point, painter);
        point.ry() -= lineStep;
    };
    if (!study->getPatientName().isEmpty())
        line(QStringLiteral("Patient Name: %1").arg(study->getPatientName()));
    if (!study->getPatientSex().isEmpty())
        line(QStringLiteral("Patient Sex: %1").arg(study->getPatientSex()));
    if (!study->getPatientBirthDate().isEmpty())
        line(QStringLiteral("Patient Birthday: %1").arg(study->getPatientBirthDate()));
    line(QStringLiteral("Image Size: %1x%2").arg(info.getColumns()).arg(info.getRows()));
    // Ultrasound images get no image-number line.
    if (series->getModality() != QLatin1String("US"))
        line(imageNumberLine(*object));
}

// Draws a 114-pixel square whose right and bottom sides sit 41 pixels in from the image edges. For
// a 512-wide image it spans x 357 to 471. The letters go inside, above, below, left and right of
// it.
void drawOrientationCube(QImage& image, const AnnotationDrawer::OrientationLetters& letters)
{
    const int w = image.width();
    const int h = image.height();
    const QRect square(QPoint(w - 155, h - 155), QPoint(w - 41, h - 41));
    PainterCustom painter(&image);
    QPen pen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    // Four black copies shifted one pixel each way, with the white square drawn over them, give
    // the outline a black border.
    painter.drawRect(square.translated(1, 0));
    painter.drawRect(square.translated(-1, 0));
    painter.drawRect(square.translated(0, 1));
    painter.drawRect(square.translated(0, -1));
    pen.setColor(Qt::white);
    painter.setPen(pen);
    painter.drawRect(square);
    painter.setFont(annotationFont());
    drawTextWithBlackBorder(letters.normalFrom, QPoint(w - 106, h - 86), painter);
    drawTextWithBlackBorder(letters.bottom, QPoint(w - 106, h - 8), painter);
    drawTextWithBlackBorder(letters.top, QPoint(w - 106, h - 163), painter);
    drawTextWithBlackBorder(letters.right, QPoint(w - 32, h - 86), painter);
    drawTextWithBlackBorder(letters.left, QPoint(w - 180, h - 86), painter);
}

// The row and column direction cosines come from the six orientation values, and their cross
// product gives the viewing normal. Each of the three vectors gets a letter pair that is used for
// the edge labels and the cube.
void drawTechiqueDescription(QImage& image, QSharedPointer<DicomObject>& object)
{
    if (!ensureLoaded(object))
        return;
    const DcmImageInfo& info = object->imageInfo();
    if (!info.hasPositionAndOrientation()) {
        Log::logMessage(Log::ERROR, nullptr, 0, -1, LogRanks::wado, Log::m_forceConsoleOutput)
            << "drawAnnotation: error with orientation letters calcualtion";
        return;
    }
    const double* o = info.getOrientation();
    // Orientation values 0 to 2 are the row direction; values 3 to 5 are the column direction.
    const QVector3D row{static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2])};
    const QVector3D column{static_cast<float>(o[3]), static_cast<float>(o[4]), static_cast<float>(o[5])};
    const QVector3D normal = QVector3D::crossProduct(row, column);
    AnnotationDrawer::OrientationLetters letters;
    lettersFor(row, letters.left, letters.right);
    lettersFor(column, letters.top, letters.bottom);
    lettersFor(normal, letters.normalFrom, letters.normalTo);

    {
        PainterCustom painter(&image);
        painter.setFont(annotationFont());
        Series* series = object->getSeries();
        if (series) {
            // For MR the TE/TR line comes first, and the series description goes one line below
            // it.
            QPoint point(10, 25);
            if (series->getModality() == QLatin1String("MR")) {
                drawTextWithBlackBorder(QStringLiteral("TE: %1 TR: %2")
                                            .arg(QString::number(info.getEchoTime(), 'g', 6))
                                            .arg(QString::number(info.getRepetitionTime(), 'g', 6)),
                                        point, painter);
                point.ry() += lineStep;
            }
            drawTextWithBlackBorder(series->getSeriesDescription(), point, painter);
        }
        // The bottom-left lines stack upward from 10 pixels above the bottom edge, as in the
        // patient overlay.
        QPoint point(10, image.height() - 10);
        auto line = [&](const QString& text) {
            drawTextWithBlackBorder(text, point, painter);
            point.ry() -= lineStep;
        };
        // Thickness is shown only when its absolute value exceeds 0.00001, so a zero thickness is
        // left out.
        if (std::fabs(info.getSliceThickness()) > 0.00001)
            line(QStringLiteral("Thickness: %1 mm").arg(QString::number(info.getSliceThickness(), 'f', 2)));
        if (info.hasSliceLocation())
            line(QStringLiteral("Location: %1 mm").arg(QString::number(info.getSliceLocation(), 'f', 2)));
        else if (info.hasPositionAndOrientation())
            line(QStringLiteral("Location: %1 mm").arg(QString::number(info.getDistance(), 'f', 2)));
        if (series) {
            const bool ultrasound = series->getModality() == QLatin1String("US");
            const double* spacing = info.getPixelSpacing();
            // The field of view is the column count times spacing[0] and the row count times
            // spacing[1]. For example, 512 columns at 0.5 mm give 256.0 mm. It is skipped for
            // ultrasound and when both spacings are zero.
            if (!ultrasound && !(spacing[0] == 0 && spacing[1] == 0)) {
                const float fovX = static_cast<float>(info.getColumns() * spacing[0]);
                const float fovY = static_cast<float>(info.getRows() * spacing[1]);
                line(QStringLiteral("FOV: %1x%2 mm")
                         .arg(QString::number(fovX, 'f', 1))
                         .arg(QString::number(fovY, 'f', 1)));
            }
            line(QStringLiteral("Image Size: %1x%2").arg(info.getColumns()).arg(info.getRows()));
            if (!ultrasound)
                line(imageNumberLine(*object));
        }
    }
    // The block above ends its painter before drawOrientationCube and the edge-letter painter
    // below each open their own painter on the same image.
    drawOrientationCube(image, letters);

    PainterCustom painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(annotationFont());
    const FontMetricsCustom metrics = painter.fontMetrics();
    // The average width of the six possible letters sets how far the right-edge letter is pulled
    // in, keeping it inside the image.
    int sum = 0;
    for (const char* letter : {"A", "P", "H", "F", "L", "R"})
        sum += metrics.width(QString::fromLatin1(letter));
    const int average = sum / 6;
    const int w = image.width();
    const int h = image.height();
    drawTextWithBlackBorder(letters.left, QPoint(6, h / 2), painter);
    drawTextWithBlackBorder(letters.right, QPoint(w - 6 - average, h / 2), painter);
    // The top and bottom letters start at the horizontal centre. Their baselines sit 22 pixels
    // below the top and 6 pixels above the bottom.
    drawTextWithBlackBorder(letters.top, QPoint(w / 2, 22), painter);
    drawTextWithBlackBorder(letters.bottom, QPoint(w / 2, h - 6), painter);
}

// Only the exact Patient or Technique value draws; any other value leaves the image as rendered.
void drawAnnotation(QImage& image, QSharedPointer<DicomObject>& object, Wado::Annotation annotation)
{
    if (annotation == Wado::Patient)
        drawPatientDescription(image, object);
    else if (annotation == Wado::Technique)
        drawTechiqueDescription(image, object);
}

// Region coordinates are percentages of the image size. For a 1000x800 image and a region from
// (10, 20) to (50, 60), the copy runs from pixel (100, 160) to (500, 480).
void cropImage(QImage& image, const QRect& region)
{
    const double w = image.width();
    const double h = image.height();
    const QPoint topLeft(static_cast<int>(region.left() * w / 100), static_cast<int>(region.top() * h / 100));
    const QPoint bottomRight(static_cast<int>(region.right() * w / 100), static_cast<int>(region.bottom() * h / 100));
    image = image.copy(QRect(topLeft, bottomRight));
}

// The annotation is drawn on the full render before cropping, so text outside the region is cut
// away. A zero width or height means the picture's own size is used. Each side is then held to
// 1..4096; for example, a requested width of 10000 becomes 4096.
int finish(QImage& image, QSharedPointer<DicomObject>& object, QByteArray& out, int height, int width,
           Wado::Annotation annotation, const QString& format, unsigned int quality, const QRect& region)
{
    drawAnnotation(image, object, annotation);
    if (!region.isNull())
        cropImage(image, region);
    if (width == 0 || height == 0) {
        width = image.width();
        height = image.height();
    }
    width = std::min(std::max(width, 1), ThumbnailRender::maxOutputSide);
    height = std::min(std::max(height, 1), ThumbnailRender::maxOutputSide);
    bool ok = false;
    // Scales to fit inside width x height, then pads with black to exactly that box. Either step
    // failing gives 500.
    image = RenderUtils::makeThumbnailWithKeepingAspectRatio(image, width, height, ok);
    if (!ok)
        return 500;
    image = RenderUtils::makeThumbnailWithBorder(image, width, height, QColor(QStringLiteral("black")), ok);
    if (!ok)
        return 500;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray formatName = format.toLatin1();
    // Quality above 100 is passed as 100.
    image.save(&buffer, formatName.constData(), quality > 100 ? 100 : static_cast<int>(quality));
    return 200;
}

// Maps the renderer's result to a status. Any value other than the three listed, including
// success, gives 200.
int statusOf(int renderResult)
{
    switch (renderResult) {
    case RenderUtils::NotEnoughMemory:
        return 413;
    case RenderUtils::FileError:
    case RenderUtils::RenderError:
        return 500;
    default:
        return 200;
    }
}

} // namespace

// Renders the whole object; a null pointer answers 400 before any rendering.
int ThumbnailRender::getThumbnail(QSharedPointer<DicomObject>& object, QByteArray& out, int height, int width,
                                  Wado::Annotation annotation, const DicomWindowLevel& window,
                                  const DicomRenderSettings& settings, const QString& format, unsigned int quality,
                                  const QRect& region)
{
    if (!object)
        return 400;
    QImage image;
    const int status = statusOf(RenderUtils::makeThumbnailWithKeepingAspectRatio(object.data(), image, window, settings));
    if (status != 200)
        return status;
    return finish(image, object, out, height, width, annotation, format, quality, region);
}

int ThumbnailRender::getThumbnail(QSharedPointer<DicomObject>& object, int frame, QByteArray& out, int height,
                                  int width, Wado::Annotation annotation, const DicomWindowLevel& window,
                                  const DicomRenderSettings& settings, const QString& format, unsigned int quality,
                                  const QRect& region)
{
    // Casting to unsigned turns a negative frame into a huge index, so the same bound rejects it.
    // For example, -1 becomes 4294967295, which is never below the frame count. A null frame also
    // gives 400.
    if (!object || static_cast<unsigned>(frame) >= static_cast<unsigned>(object->frames().size()) ||
        !object->frames()[frame])
        return 400;
    QImage image;
    const int status =
        statusOf(RenderUtils::makeThumbnailWithKeepingAspectRatio(object->frames()[frame], image, window, settings));
    if (status != 200)
        return status;
    return finish(image, object, out, height, width, annotation, format, quality, region);
}
