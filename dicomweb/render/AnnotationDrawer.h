#pragma once

#include <QChar>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class DicomObject;
class PainterCustom;
class QImage;
class QVector3D;

// Overlays of the administration picture of a stored instance: technique
// lines, orientation cube, edge letters and a 10 cm ruler, in the same
// style as the WADO annotation. One drawer serves one picture.
class AnnotationDrawer
{
public:
    // Orientation letters of an image: the patient sides its row, column and
    // normal directions point to. Shared by the WADO and the administration
    // overlays.
    struct OrientationLetters
    {
        QChar right;
        QChar left;
        QChar bottom;
        QChar top;
        QChar normalFrom;
        QChar normalTo;
    };

    enum Axis { x = 0, y = 1, z = 2 };

    static double getAbsMax(const QVector3D& vector, Axis& axis);
    static void calculateCubeLetters(Axis axis, double value, QChar& first, QChar& second);
    bool calculateOrientationLettersPosition(const DicomObject* object);

    void drawRectWithBlackBorder(const QRect& rect, PainterCustom& painter);
    // White text with a black one-pixel border; the pen stays white.
    static void drawTextWithBlackBorder(const QString& text, const QPoint& point, PainterCustom& painter);

    void drawCube(const DicomObject* object, QImage& image);
    void drawLetters(const DicomObject* object, QImage& image);
    void drawDescriptions(const DicomObject* object, QImage& image);

    void calculateRulerCantimeterSizeH(const DicomObject* object, int height, float& pixelsPerUnit) const;
    void drawRightRulerInner(float step, float length, const QPoint& top, PainterCustom& painter) const;
    void drawRightRuler(const DicomObject* object, const QSize& size, QImage& image);

    const OrientationLetters& getLetters() const { return letters; }
    bool areLettersReady() const { return lettersReady; }

private:
    bool ensureLetters(const DicomObject* object);

    float rulerPenWidth = 2.0f;
    float tickPenWidth = 2.0f;
    int rulerMargin = 25;
    int tickLength = 5;
    int rulerUnit = 10;
    int cubeFontSize = 24;
    int descriptionFontSize = 24;
    OrientationLetters letters;
    bool lettersReady = false;
    QString m_fontFamily = QStringLiteral("Arial");
};
