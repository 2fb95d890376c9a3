#include "RenderFixtures.h"

#include "database/archive/DicomObject.h"
#include "dicomweb/render/AnnotationDrawer.h"
#include "dicomweb/render/DicomRenderUtils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <functional>

using namespace RenderFixtures;

namespace {

const int side = 256;

// Counts near-white pixels of `image` inside `rect`.
int whiteIn(const QImage& image, const QRect& rect)
{
    int white = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            white += qGray(image.pixel(x, y)) > 200;
    return white;
}

QImage blackPicture()
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

class AnnotationDrawerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerCodecs();
        ASSERT_TRUE(dir.isValid());
    }

    // A loaded 256 x 256 record of `modality`, as the administration
    // rendering hands it to the drawer.
    QSharedPointer<DicomObject> loaded(const QString& modality, const QString& orientation,
                                       const QString& pixelSpacing = QStringLiteral("0.5\\0.5"))
    {
        ImageSpec wanted;
        wanted.rows = wanted.columns = side;
        wanted.modality = modality;
        wanted.orientation = orientation;
        wanted.position = orientation.isEmpty() ? QString() : QStringLiteral("0\\0\\0");
        wanted.pixelSpacing = pixelSpacing;
        wanted.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7001.78.%1").arg(++count);
        QSharedPointer<DicomObject> object = storedImage(dir.path(), wanted);
        if (!object || !DicomRenderUtils::loadObject(object.data(), true, nullptr, false))
            return QSharedPointer<DicomObject>();
        return object;
    }

    QTemporaryDir dir;
    int count = 0;
};

const QString axial = QStringLiteral("1\\0\\0\\0\\1\\0");

// Letters follow the direction cosines: each of row, column and normal takes
// its largest component, its sign picking which side comes first.
TEST_F(AnnotationDrawerTest, OrientationLettersFollowTheDirectionCosines)
{
    struct Case
    {
        const char* orientation;
        const char* expected; // left, right, top, bottom, normalFrom, normalTo
    };
    const Case cases[] = {
        {"1\\0\\0\\0\\1\\0", "RLAPFH"},           // axial
        {"0\\1\\0\\0\\0\\-1", "APHFLR"},          // sagittal
        {"1\\0\\0\\0\\0\\-1", "RLHFAP"},          // coronal
        {"-0.8\\0.6\\0\\0\\0\\-1", "LRHFPA"},     // oblique, x dominates the row
        {"0.7071\\0.7071\\0\\0\\0\\-1", "RLHFLR"} // a tie goes to x
    };
    for (const Case& c : cases) {
        QSharedPointer<DicomObject> object = loaded(QStringLiteral("CT"), QString::fromLatin1(c.orientation));
        ASSERT_TRUE(object) << c.orientation;
        AnnotationDrawer drawer;
        ASSERT_TRUE(drawer.calculateOrientationLettersPosition(object.data())) << c.orientation;
        const AnnotationDrawer::OrientationLetters& l = drawer.getLetters();
        const QString got = QString(l.left) + l.right + l.top + l.bottom + l.normalFrom + l.normalTo;
        EXPECT_EQ(got, QString::fromLatin1(c.expected)) << c.orientation;
        EXPECT_TRUE(drawer.areLettersReady());
    }

    QChar first('?'), second('?');
    AnnotationDrawer::calculateCubeLetters(AnnotationDrawer::z, 0.0, first, second);
    EXPECT_EQ(QString(first) + second, QStringLiteral("??"));
}

// All four overlays of an axial CT slice land where they belong, drawn in
// white with the built-in font.
TEST_F(AnnotationDrawerTest, DrawsDescriptionsCubeLettersAndRuler)
{
    QSharedPointer<DicomObject> object = loaded(QStringLiteral("CT"), axial);
    ASSERT_TRUE(object);
    AnnotationDrawer drawer;
    QImage image = blackPicture();
    drawer.drawDescriptions(object.data(), image);
    drawer.drawCube(object.data(), image);
    drawer.drawLetters(object.data(), image);
    drawer.drawRightRuler(object.data(), QSize(side, side), image);

    // Bottom-left lines, bottom first: thickness, location, field of view,
    // image size and image number, 25 pixels apart.
    for (int line = 0; line < 5; ++line) {
        const int baseline = side - 10 - 25 * line;
        EXPECT_GT(whiteIn(image, QRect(10, baseline - 14, 90, 14)), 20) << "line " << line;
    }
    // Cube: its white square's corners.
    EXPECT_EQ(qGray(image.pixel(side - 155, side - 155)), 255);
    EXPECT_EQ(qGray(image.pixel(side - 41, side - 41)), 255);
    // Edge letters: left "R" at the middle of the left edge, top "A" at the
    // middle of the top edge.
    EXPECT_GT(whiteIn(image, QRect(6, side / 2 - 16, 16, 16)), 10);
    EXPECT_GT(whiteIn(image, QRect(side / 2, 4, 16, 18)), 10);

    // Ruler: 0.5 mm pixels at scale 1 make 20 pixels a centimetre, so the
    // line runs 200 pixels centred on the middle, 30 pixels from the right,
    // with a tick every 20 pixels (11 in all).
    const int rulerX = side - 30;
    const int top = side / 2 - 100;
    for (int y = top; y <= top + 200; ++y)
        ASSERT_EQ(qGray(image.pixel(rulerX, y)), 255) << "ruler at y " << y;
    for (int tick = 0; tick <= 10; ++tick)
        EXPECT_EQ(qGray(image.pixel(rulerX - 4, top + 20 * tick)), 255) << "tick " << tick;
    EXPECT_LT(qGray(image.pixel(rulerX - 4, top + 10)), 100);
    // Its label "10cm" sits 22 pixels below the end.
    EXPECT_GT(whiteIn(image, QRect(rulerX - 24, top + 200 + 8, 40, 14)), 10);
    EXPECT_LT(qGray(image.pixel(rulerX, top - 4)), 100);
}

// Ultrasound has no field of view or image number: above thickness,
// location and image size nothing is drawn.
TEST_F(AnnotationDrawerTest, UltrasoundDropsFieldOfViewAndImageNumber)
{
    QSharedPointer<DicomObject> object = loaded(QStringLiteral("US"), axial);
    ASSERT_TRUE(object);
    QImage image = blackPicture();
    AnnotationDrawer().drawDescriptions(object.data(), image);
    for (int line = 0; line < 3; ++line)
        EXPECT_GT(whiteIn(image, QRect(10, side - 10 - 25 * line - 14, 90, 14)), 20) << "line " << line;
    EXPECT_EQ(whiteIn(image, QRect(0, 0, side, side - 60 - 22)), 0);
}

// Preconditions that draw nothing: a missing or unloaded record, a record
// without orientation (cube and letters), a zero row spacing (ruler).
TEST_F(AnnotationDrawerTest, MissingDataLeavesThePictureUntouched)
{
    const QImage blank = blackPicture();
    QSharedPointer<DicomObject> unloaded = instanceRecord(dir.path(), QStringLiteral("1.2.3"), QStringLiteral("CT"));
    QSharedPointer<DicomObject> flat = loaded(QStringLiteral("CT"), QString());
    QSharedPointer<DicomObject> noSpacing = loaded(QStringLiteral("CT"), axial, QStringLiteral("0.5\\0"));
    ASSERT_TRUE(flat);
    ASSERT_TRUE(noSpacing);

    struct Case
    {
        const char* name;
        std::function<void(AnnotationDrawer&, QImage&)> draw;
    };
    const Case cases[] = {
        {"null descriptions", [](AnnotationDrawer& d, QImage& i) { d.drawDescriptions(nullptr, i); }},
        {"unloaded cube", [&](AnnotationDrawer& d, QImage& i) { d.drawCube(unloaded.data(), i); }},
        {"unloaded letters", [&](AnnotationDrawer& d, QImage& i) { d.drawLetters(unloaded.data(), i); }},
        {"unloaded ruler",
         [&](AnnotationDrawer& d, QImage& i) { d.drawRightRuler(unloaded.data(), QSize(side, side), i); }},
        {"cube without orientation", [&](AnnotationDrawer& d, QImage& i) { d.drawCube(flat.data(), i); }},
        {"letters without orientation", [&](AnnotationDrawer& d, QImage& i) { d.drawLetters(flat.data(), i); }},
        {"ruler without row spacing",
         [&](AnnotationDrawer& d, QImage& i) { d.drawRightRuler(noSpacing.data(), QSize(side, side), i); }},
    };
    for (const Case& c : cases) {
        AnnotationDrawer drawer;
        QImage image = blank;
        c.draw(drawer, image);
        EXPECT_EQ(image, blank) << c.name;
        EXPECT_FALSE(drawer.areLettersReady()) << c.name;
    }

    // Without orientation the descriptions are still drawn.
    QImage image = blank;
    AnnotationDrawer().drawDescriptions(flat.data(), image);
    EXPECT_GT(whiteIn(image, QRect(10, side - 10 - 14, 90, 14)), 20);
}

} // namespace
