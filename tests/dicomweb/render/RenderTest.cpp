/*
 * Renders stored DICOM instances through ThumbnailRender and RenderUtils and checks the output
 * three ways: against the external dcmj2pnm tool's PNG for the same window, against pixel values
 * the fixture data implies, and against a full load of the same file. Helpers at the top run the
 * reference tool, render the first frame at the image's own size, and corrupt one JPEG-LS frame in
 * place. The RenderTest fixture registers codecs and gives each test a temporary directory for its
 * files. ReferenceColours rebuilds a whole-range lookup table so that partial stored-value tables
 * can be checked entry by entry. Further tests cover frame selection, output boxes and regions,
 * error statuses, colour copying, annotations and compositing over black.
 */
#include "RenderFixtures.h"

#include "database/archive/DicomObject.h"
#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/render/FontMetricsCustom.h"
#include "dicomweb/render/Frame.h"
#include "dicomweb/render/RenderUtils.h"
#include "dicomweb/render/ThumbnailRender.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace RenderFixtures;

namespace {

// Mean absolute difference of the grey values of two equally sized images.
double meanAbsoluteDifference(const QImage& a, const QImage& b)
{
    // Only a's dimensions drive the loop, so callers assert equal sizes first. The result is in
    // grey levels from 0 to 255: a 256x256 pair with every pixel one level apart gives 65536 /
    // 65536 = 1.0.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    // The product is formed in double. An empty image would divide 0 by 0, which is why callers
    // assert non-null images before calling this.
    return sum / (double(a.width()) * a.height());
}

// The toolkit's own rendering of a file, as an independent reference.
QImage referenceRender(const QString& dicomFile, const QStringList& windowOptions, const QString& pngFile)
{
    // The window options go before "+on" and the two file names, so one helper serves both the
    // stored-window (+Wi 1) and min-max (+Wm) references. A tool that cannot start, runs past 60 s
    // or exits non-zero yields a null image, and every caller asserts against that.
    QProcess tool;
    tool.start(QStringLiteral("dcmj2pnm"), QStringList() << windowOptions << QStringLiteral("+on") << dicomFile
                                                          << pngFile);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return QImage();
    // Callers reuse the same ref.png path, so each call overwrites the previous reference before
    // reading it back.
    return QImage(pngFile);
}

// Our rendering of the record's first frame with the window `window`
// (undefined: the image's own), over black as every answer has it.
QImage ourRender(QSharedPointer<DicomObject>& object, const DicomWindowLevel& window)
{
    // Columns and rows are passed as the box, so the output has the image's native size and can be
    // compared pixel by pixel with the tool's PNG. getThumbnail takes the height before the width.
    // Any status other than 200 gives a null image.
    QByteArray png;
    const int width = object->imageInfo().getColumns();
    const int height = object->imageInfo().getRows();
    if (ThumbnailRender::getThumbnail(object, png, height, width, Wado::None, window,
                                      DicomRenderSettings::greyScale(), QStringLiteral("png"), 100, QRect()) != 200)
        return QImage();
    return QImage::fromData(png, "PNG");
}

// Breaks the JPEG-LS stream of frame `index` (from 0) of a file: its
// start-of-image marker.
bool breakJpegLsFrame(const QString& path, int index)
{
    // The whole file is read, one byte is changed in memory and the same number of bytes is
    // written back from offset 0. The length never changes, so the file needs no truncation.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const QByteArray marker("\xFF\xD8\xFF\xF7", 4);
    int at = -1;
    // The search starts at -1, and each pass begins one byte past the previous hit. For index 1,
    // the first pass finds frame 0's marker and the second finds frame 1's. If fewer than index +
    // 1 markers exist, the function returns false and leaves the file untouched.
    for (int k = 0; k <= index; ++k)
        if ((at = bytes.indexOf(marker, at + 1)) < 0)
            return false;
    // Zeroing the second marker byte keeps the stream length but removes the marker, so the
    // decoder cannot find that frame's start.
    bytes[at + 1] = '\0';
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// Each test gets a fresh temporary directory. Files written under path() disappear with it, so
// cases that reuse a name do not collide across tests.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Codecs must be registered before any test stores or decodes JPEG-LS data.
        registerCodecs();
        // An ASSERT inside SetUp stops the test body from running when the directory could not be
        // created.
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// A CT slice rendered by its stored window matches the toolkit's rendering
// of the same window: rescale in floating point, then the window in
// rescaled units.
TEST_F(RenderTest, CtMatchesTheToolkitRenderingOfTheSameWindow)
{
    struct Case
    {
        const char* what;
        const char* intercept;
        const char* slope;
        bool isSigned;
        // The offset is added to every generated sample before the 16-bit mask. A negative offset
        // makes the signed case straddle zero.
        int offset;
    };
    const Case cases[] = {
        {"unsigned 12-bit, intercept -1024", "-1024", "1", false, 700},
        {"fractional slope", "-1024", "0.5", false, 700},
        {"slope 2.5 is not truncated to 2", "-1024", "2.5", false, 300},
        {"signed, values around zero", "0", "1", true, -700},
    };
    for (const Case& c : cases) {
        ImageSpec wanted;
        wanted.rows = wanted.columns = 256;
        wanted.isSigned = c.isSigned;
        wanted.rescaleIntercept = QString::fromLatin1(c.intercept);
        wanted.rescaleSlope = QString::fromLatin1(c.slope);
        wanted.windowCenter = QStringLiteral("40");
        wanted.windowWidth = QStringLiteral("400");
        const int offset = c.offset;
        // Stored values run from offset to offset + 1399, for example 700 + (1*5 + 2*3) = 711 at
        // row 1, column 2. The mask turns negatives into two's complement: -700 is stored as
        // 64836.
        wanted.sample = [offset](int, int r, int c, int) { return quint32(offset + (r * 5 + c * 3) % 1400) & 0xFFFFu; };
        QSharedPointer<DicomObject> object = storedImage(path(c.what), wanted);
        ASSERT_TRUE(object) << c.what;
        const QImage reference =
            referenceRender(object->getFullPath(), {QStringLiteral("+Wi"), QStringLiteral("1")}, path("ref.png"));
        ASSERT_FALSE(reference.isNull()) << c.what;
        const QImage ours = ourRender(object, DicomWindowLevel(0, 0));
        ASSERT_EQ(ours.size(), reference.size()) << c.what;
        // A tolerance of 1.5 grey levels on average allows rounding differences. It still fails if
        // the slope were truncated, because 2.5 against 2 moves most pixels by far more.
        EXPECT_LT(meanAbsoluteDifference(ours, reference), 1.5) << c.what;
    }
}

// Without a stored window the image is shown over its own value range, as
// the toolkit's min-max window shows it, not as a two-level picture.
TEST_F(RenderTest, ImageWithoutStoredWindowSpansItsPixelRange)
{
    ImageSpec wanted;
    wanted.rows = wanted.columns = 128;
    wanted.rescaleIntercept = QStringLiteral("-1024");
    // The samples take 200 distinct values, 1000 to 1199. There is no slope, only an intercept.
    wanted.sample = [](int, int r, int c, int) { return quint32(1000 + (r + c) % 200); };
    QSharedPointer<DicomObject> object = storedImage(path("nowindow"), wanted);
    ASSERT_TRUE(object);
    const QImage ours = ourRender(object, DicomWindowLevel(0, 0));
    ASSERT_FALSE(ours.isNull());
    // The window is read after rendering, so it is the one derived from the pixel range. About 200
    // values wide means well over 150.
    EXPECT_GT(object->imageInfo().getWindowWidth(), 150);
    QSet<int> levels;
    // Row 0 holds 128 distinct samples (1000 to 1127). Over a window roughly 200 wide they map to
    // far more than 100 grey levels.
    for (int x = 0; x < ours.width(); ++x)
        levels.insert(qGray(ours.pixel(x, 0)));
    EXPECT_GT(levels.size(), 100) << "a window of width 1 would give two grey levels";
    // The tolerance is looser here than for stored windows because the tool's min-max window and
    // ours need not agree on its exact ends.
    const QImage reference = referenceRender(object->getFullPath(), {QStringLiteral("+Wm")}, path("ref.png"));
    ASSERT_FALSE(reference.isNull());
    EXPECT_LT(meanAbsoluteDifference(ours, reference), 3.0);
}

TEST_F(RenderTest, RequestWindowOverridesTheStoredOne)
{
    ImageSpec wanted;
    wanted.windowCenter = QStringLiteral("40");
    wanted.windowWidth = QStringLiteral("400");
    // The toolkit applies an intercept only together with a slope.
    wanted.rescaleIntercept = QStringLiteral("-1024");
    wanted.rescaleSlope = QStringLiteral("1");
    // Samples rise by 20 per row and 1 per column, so a wide stretch of the 300/1500 window is
    // exercised.
    wanted.sample = [](int, int r, int c, int) { return quint32(600 + r * 20 + c); };
    QSharedPointer<DicomObject> object = storedImage(path("override"), wanted);
    ASSERT_TRUE(object);
    // The reference is the same image with the requested window stored.
    ImageSpec stored = wanted;
    // A copy of the spec with the requested window stored lets the tool produce the expected
    // picture for a window it cannot take as a request.
    stored.windowCenter = QStringLiteral("300");
    stored.windowWidth = QStringLiteral("1500");
    ASSERT_TRUE(writeImage(path("override-ref.dcm"), stored));
    const QImage reference =
        referenceRender(path("override-ref.dcm"), {QStringLiteral("+Wi"), QStringLiteral("1")}, path("ref.png"));
    const QImage ours = ourRender(object, DicomWindowLevel(300, 1500));
    ASSERT_FALSE(reference.isNull());
    ASSERT_FALSE(ours.isNull());
    EXPECT_LT(meanAbsoluteDifference(ours, reference), 1.5);
    // This guards against the request being ignored: rendering with the stored 40/400 must differ
    // by more than 20 levels on average.
    EXPECT_GT(meanAbsoluteDifference(ours, ourRender(object, DicomWindowLevel(0, 0))), 20.0)
        << "the stored window would render differently";
}

// Frame n shows the instance's frame n, also when an earlier frame is the
// only one decoded so far.
TEST_F(RenderTest, EachFrameIndexShowsItsOwnFrame)
{
    ImageSpec wanted;
    wanted.bitsAllocated = wanted.bitsStored = 8;
    wanted.frames = 3;
    // Clearing the intercept makes modality values equal stored values. A 128/256 window then
    // shows each frame's constant value at about the same grey: 40, 120 and 200.
    wanted.rescaleIntercept.clear();
    wanted.windowCenter = QStringLiteral("128");
    wanted.windowWidth = QStringLiteral("256");
    wanted.sample = [](int f, int, int, int) { return quint32(40 + 80 * f); };
    QSharedPointer<DicomObject> object = storedImage(path("frames"), wanted);
    ASSERT_TRUE(object);
    // All three frames are decoded before rendering, so each requested index must be picked from
    // the loaded frames by its position.
    ASSERT_TRUE(DicomRenderUtils::loadObject(object.data(), true, nullptr, true));
    ASSERT_EQ(object->frames().size(), 3);
    int previous = -1;
    for (int frame = 0; frame < 3; ++frame) {
        QByteArray png;
        ASSERT_EQ(ThumbnailRender::getThumbnail(object, frame, png, 64, 64, Wado::None, DicomWindowLevel(0, 0),
                                                DicomRenderSettings::greyScale(), QStringLiteral("png"), 100, QRect()),
                  200);
        const int grey = qGray(QImage::fromData(png, "PNG").pixel(32, 32));
        // Each frame is uniform, so the centre pixel alone identifies which frame was rendered.
        EXPECT_NEAR(grey, 40 + 80 * frame, 2) << "frame " << frame;
        // Strictly rising greys also catch every index returning the same frame.
        EXPECT_GT(grey, previous);
        previous = grey;
    }
}

TEST_F(RenderTest, OutputBoxRegionAndBadIndexes)
{
    ImageSpec wanted;
    wanted.rows = 256;
    wanted.columns = 512;
    wanted.windowCenter = QStringLiteral("1000");
    wanted.windowWidth = QStringLiteral("2000");
    QSharedPointer<DicomObject> object = storedImage(path("box"), wanted);
    ASSERT_TRUE(object);
    const DicomRenderSettings grey = DicomRenderSettings::greyScale();
    // A negative frame selects the overload without an index; any other value goes to the
    // frame-index overload, so both forms share the assertions.
    auto render = [&](int height, int width, const QRect& region, int frame, QImage& out) {
        QByteArray png;
        const int status = frame < 0 ? ThumbnailRender::getThumbnail(object, png, height, width, Wado::None,
                                                                     DicomWindowLevel(0, 0), grey,
                                                                     QStringLiteral("png"), 100, region)
                                     : ThumbnailRender::getThumbnail(object, frame, png, height, width, Wado::None,
                                                                     DicomWindowLevel(0, 0), grey,
                                                                     QStringLiteral("png"), 100, region);
        out = QImage::fromData(png, "PNG");
        return status;
    };
    QImage image;
    ASSERT_EQ(render(150, 150, QRect(), -1, image), 200);
    EXPECT_EQ(image.size(), QSize(150, 150));
    // A 512x256 picture fitted into 150x150 becomes 150x75, centred with about 37 black rows above
    // and below. Point (75, 5) lies in the top band.
    EXPECT_EQ(qGray(image.pixel(75, 5)), 0) << "a 512x256 picture in a square box has black bands";
    ASSERT_EQ(render(0, 0, QRect(), -1, image), 200);
    // A zero box means native size: 512 columns by 256 rows.
    EXPECT_EQ(image.size(), QSize(512, 256));
    ASSERT_EQ(render(0, 0, QRect(QPoint(10, 20), QPoint(50, 80)), -1, image), 200);
    // The region's corners are percentages of the image. Columns 10% to 50% of 512 give 51 to 256,
    // and rows 20% to 80% of 256 give 51 to 204 (204.8 truncated). Both ends are inclusive, so the
    // output is 206x154.
    EXPECT_EQ(image.size(), QSize(256 - 51 + 1, 204 - 51 + 1));
    // A huge requested box is capped, not allocated.
    ASSERT_EQ(render(100000, 100000, QRect(), -1, image), 200);
    // The requested box is square, so the capped output is maxOutputSide on both sides, with the
    // picture letterboxed inside it.
    EXPECT_EQ(image.size(), QSize(ThumbnailRender::maxOutputSide, ThumbnailRender::maxOutputSide));

    // The object form loaded the one frame there is.
    ASSERT_EQ(object->frames().size(), 1);
    EXPECT_EQ(render(150, 150, QRect(), 0, image), 200);
    // Frame indexes count from 0, so index 1 of a single-frame image is rejected with 400 rather
    // than rendered.
    EXPECT_EQ(render(150, 150, QRect(), 1, image), 400) << "one frame only";
    QSharedPointer<DicomObject> none;
    QByteArray out;
    // A null object is answered with 400, as is the negative index below.
    EXPECT_EQ(ThumbnailRender::getThumbnail(none, out, 10, 10, Wado::None, DicomWindowLevel(0, 0), grey,
                                            QStringLiteral("png"), 100, QRect()),
              400);
    EXPECT_EQ(ThumbnailRender::getThumbnail(object, -1, out, 10, 10, Wado::None, DicomWindowLevel(0, 0), grey,
                                            QStringLiteral("png"), 100, QRect()),
              400);
}

TEST_F(RenderTest, CorruptOrMissingPixelDataFailsCleanly)
{
    ImageSpec wanted;
    wanted.rows = wanted.columns = 64;
    wanted.frames = 3;
    wanted.windowCenter = QStringLiteral("1000");
    wanted.windowWidth = QStringLiteral("2000");
    QSharedPointer<DicomObject> object = storedImage(path("corrupt"), wanted, EXS_JPEGLSLossless);
    ASSERT_TRUE(object);
    ASSERT_TRUE(breakJpegLsFrame(object->getFullPath(), 1));

    ASSERT_TRUE(DicomRenderUtils::loadObject(object.data(), true, nullptr, true));
    // Frames keep their original indexes from 0 rather than being renumbered. After the broken
    // second frame is dropped, the numbers 0 and 2 remain.
    ASSERT_EQ(object->frames().size(), 2) << "the broken frame is left out";
    EXPECT_EQ(object->frames()[0]->number, 0);
    EXPECT_EQ(object->frames()[1]->number, 2);

    // A file cut short inside its pixel data: an answer, never a crash.
    QSharedPointer<DicomObject> cut = instanceRecord(path("cut"), wanted.sopInstanceUid, wanted.modality);
    ASSERT_TRUE(QFile::copy(object->getFullPath(), path("whole.dcm")));
    // The record's directory may not exist yet, and QFile cannot create directories when opening
    // for writing.
    QDir().mkpath(QFileInfo(cut->getFullPath()).absolutePath());
    QFile whole(path("whole.dcm"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile truncated(cut->getFullPath());
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(whole.read(whole.size() - 300));
    truncated.close();
    QByteArray out;
    const int status = ThumbnailRender::getThumbnail(cut, out, 10, 10, Wado::None, DicomWindowLevel(0, 0),
                                                     DicomRenderSettings::greyScale(), QStringLiteral("png"), 100,
                                                     QRect());
    // Both a picture from whatever decodes and a server error are accepted. The point is that a
    // status comes back at all.
    EXPECT_TRUE(status == 200 || status == 500) << status;

    QSharedPointer<DicomObject> missing = instanceRecord(path("missing"), QStringLiteral("1.2.3.4"), "CT");
    QImage image;
    EXPECT_EQ(RenderUtils::makeThumbnailWithKeepingAspectRatio(missing.data(), image, DicomWindowLevel(0, 0),
                                                               DicomRenderSettings::greyScale()),
              RenderUtils::FileError);
    // The failed render must not leave an empty file behind at the record's path.
    EXPECT_FALSE(QFile::exists(missing->getFullPath()));
}

TEST_F(RenderTest, ColourPixelsAreCopied)
{
    ImageSpec wanted;
    wanted.samples = 3;
    wanted.bitsAllocated = wanted.bitsStored = 8;
    // Each colour plane gets its own constant: 10, 20 and 30 for planes 0, 1 and 2.
    wanted.sample = [](int, int, int, int p) { return quint32(10 + 10 * p); };
    QSharedPointer<DicomObject> object = storedImage(path("colour"), wanted);
    ASSERT_TRUE(object);
    QImage image;
    ASSERT_EQ(RenderUtils::renderDicomImage(object.data(), image, DicomWindowLevel(0, 0),
                                            DicomRenderSettings::greyScale()),
              0);
    // 0xFF0A141E is opaque red 10, green 20, blue 30, so colour samples pass through without the
    // grey window being applied.
    EXPECT_EQ(image.pixel(3, 3), 0xFF0A141Eu);
}

// Annotation text comes from the built-in font: drawing it changes the
// picture where the lines go, in white.
TEST_F(RenderTest, AnnotationsAreDrawnWithTheBuiltInFont)
{
    FontMetricsCustom metrics;
    metrics.setFont(QFont(QStringLiteral("Arial"), 24));
    EXPECT_GT(metrics.width(QStringLiteral("Image Size")), metrics.width(QStringLiteral("A")));
    EXPECT_GT(metrics.width(QStringLiteral("A")), 5);
    // The custom metrics grow with the text and give 0 for an empty string, so layout code can
    // rely on widths from the built-in font.
    EXPECT_EQ(metrics.width(QString()), 0);

    ImageSpec wanted;
    wanted.rows = wanted.columns = 256;
    wanted.windowCenter = QStringLiteral("40");
    // All samples are 0, below a window centred at 40 with width 1, so the picture is black and
    // any bright pixel comes from annotation text.
    wanted.windowWidth = QStringLiteral("1");
    wanted.sample = [](int, int, int, int) { return quint32(0); };
    wanted.orientation = QStringLiteral("1\\0\\0\\0\\1\\0");
    wanted.position = QStringLiteral("0\\0\\0");
    wanted.pixelSpacing = QStringLiteral("0.5\\0.5");
    const Wado::Annotation annotations[] = {Wado::Patient, Wado::Technique};
    for (Wado::Annotation annotation : annotations) {
        // Each annotation gets its own SOP instance UID, so the second stored image does not reuse
        // the first one's identity.
        wanted.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7001.77.%1").arg(int(annotation) + 10);
        QSharedPointer<DicomObject> object = storedImage(path("annotation"), wanted);
        ASSERT_TRUE(object);
        QByteArray png;
        ASSERT_EQ(ThumbnailRender::getThumbnail(object, png, 256, 256, annotation, DicomWindowLevel(0, 0),
                                                DicomRenderSettings::greyScale(), QStringLiteral("png"), 100, QRect()),
                  200);
        const QImage image = QImage::fromData(png, "PNG");
        // The image itself is black; "Image Size: 256x256" sits bottom left.
        int white = 0;
        // The 200x60 bottom-left strip is scanned, and pixels brighter than 200 are counted as
        // text. More than 50 rules out stray pixels.
        for (int y = 256 - 60; y < 256; ++y)
            for (int x = 0; x < 200; ++x)
                white += qGray(image.pixel(x, y)) > 200;
        EXPECT_GT(white, 50) << "annotation " << int(annotation);
    }
}

} // namespace

namespace {

// The colours a table must give samples: their modality values, rounded,
// in a colour span that covers every sample the image could hold, whatever
// samples a frame happens to use.
class ReferenceColours
{
public:
    // For 8 bits every sample from 0 to 255 is tried. Otherwise all 65536 bit patterns are tried,
    // via -32768..32767 masked to 16 bits, and modalityValue reads each one as the info says. The
    // colour range therefore covers every possible sample, not just those a frame holds.
    ReferenceColours(const DcmImageInfo& info, const DicomWindowLevel& window, const DicomRenderSettings& settings)
        : m_info(info)
    {
        const bool eightBit = info.getBitsAllocated() == 8;
        double low = 0, high = 0;
        bool first = true;
        for (int s = eightBit ? 0 : -32768; s <= (eightBit ? 255 : 32767); ++s) {
            const double m = DicomRenderUtils::modalityValue(static_cast<quint32>(s) & 0xFFFFu, info);
            if (first || m < low)
                low = m;
            if (first || m > high)
                high = m;
            first = false;
        }
        // The table is capped at 2^22 entries. When the modality range is wider, it is centred on
        // the window centre, or on the range midpoint without a window, and clipped at both ends.
        // Example: slope 300 and intercept -5000 span -5000 to 19655500, so with centre 0 the
        // range becomes -5000 to 4189303.
        const qint64 span = qint64(1) << 22;
        m_from = static_cast<qint64>(std::floor(low));
        m_to = static_cast<qint64>(std::ceil(high));
        if (m_to - m_from + 1 > span) {
            const double c = window.defined() ? window.getCenter() : (low + high) / 2;
            m_from = std::max(m_from, static_cast<qint64>(std::floor(c - span / 2)));
            m_to = std::min(m_to, m_from + span - 1);
        }
        // The table is indexed by rounded modality value minus m_from.
        m_colours.reset(RenderUtils::createLookupTable(window, settings, static_cast<int>(m_from),
                                                       static_cast<int>(m_to)));
    }
    quint32 of(int sample) const
    {
        const double m = DicomRenderUtils::modalityValue(static_cast<quint32>(sample) & 0xFFFFu, m_info);
        // Rounded modality values outside the table are clamped to its ends. For example, sample
        // 30 with slope 300 and intercept -5000 gives 4000, at index 4000 - (-5000) = 9000.
        return m_colours[std::min(std::max(std::llround(m), m_from), m_to) - m_from];
    }

private:
    // Only a reference is held, so the DcmImageInfo must outlive this object, as it does within
    // each loop pass below.
    const DcmImageInfo& m_info;
    qint64 m_from = 0;
    qint64 m_to = 0;
    // The table spans m_from..m_to inclusive.
    std::unique_ptr<quint32[]> m_colours;
};

} // namespace

// A table made for the samples a frame holds gives each of them the colour
// the whole-range table gives it, for every kind of grey image.
TEST(StoredValueTable, EntriesDoNotDependOnTheSamplesAskedFor)
{
    struct Case
    {
        const char* what;
        int bitsAllocated;
        int bitsStored;
        int representation;
        float slope;
        float intercept;
        DicomWindowLevel window;
        bool sigmoid;
        // first and last are stored samples, not modality values. The partial table's entry for a
        // sample sits at sample - first.
        int first;
        int last;
    };
    const Case cases[] = {
        {"CT, 12 bits, intercept -1024", 16, 12, 0, 1, -1024, DicomWindowLevel(40, 400), false, 0, 1400},
        {"fractional slope", 16, 12, 0, 2.5f, -1024, DicomWindowLevel(40.5f, 3.0f), false, 500, 700},
        {"signed 16 bits, sigmoid", 16, 16, 1, 1, 0, DicomWindowLevel(-100, 900), true, -2000, 2000},
        {"signed 10 bits stored", 16, 10, 1, 1, 0, DicomWindowLevel(0, 200), false, -512, 511},
        {"span beyond the colour table's reach", 16, 16, 0, 300, -5000, DicomWindowLevel(0, 1000000), false, -30, 30},
        {"window outside every value", 16, 12, 0, 1, 0, DicomWindowLevel(90000, 10), false, 0, 4095},
        {"8 bits", 8, 8, 0, 1, 0, DicomWindowLevel(128, 100), false, 3, 250},
        {"8 bits, no window", 8, 8, 0, 1, 0, DicomWindowLevel(0, 0), false, 0, 255},
    };
    for (const Case& c : cases) {
        DcmImageInfo info;
        info.setBitsAllocated(static_cast<quint16>(c.bitsAllocated));
        info.setBitsStored(static_cast<quint16>(c.bitsStored));
        info.setPixelRepresentation(static_cast<quint64>(c.representation));
        info.setSamplesPerPixel(1);
        info.setRescale(c.slope, c.intercept);
        const DicomRenderSettings settings =
            c.sigmoid ? DicomRenderSettings::greySigmoid() : DicomRenderSettings::greyScale();
        const std::unique_ptr<quint32[]> part(
            RenderUtils::createStoredValueTable(info, c.window, settings, c.first, c.last));
        ASSERT_TRUE(part) << c.what;
        const ReferenceColours expected(info, c.window, settings);
        // Every entry of the partial table is compared with the whole-range table's colour for the
        // same sample, which shows its entries do not depend on the range asked for.
        for (int sample = c.first; sample <= c.last; ++sample)
            ASSERT_EQ(part[sample - c.first], expected.of(sample)) << c.what << ", sample " << sample;
    }
    DcmImageInfo info;
    info.setBitsAllocated(16);
    // A range whose first sample is above its last yields no table at all.
    EXPECT_EQ(RenderUtils::createStoredValueTable(info, DicomWindowLevel(0, 0), DicomRenderSettings::greyScale(), 5,
                                                  4),
              nullptr);
}

// A frame request decodes the frames it names and the first frame that
// decodes (the pixel buffer), each equal to what a full load gives, also
// when frames are skipped inside compressed pixel data or the first frame
// is broken.
TEST_F(RenderTest, FrameRequestsDecodeOnlyTheirFrames)
{
    ImageSpec wanted;
    wanted.rows = wanted.columns = 32;
    wanted.frames = 5;
    wanted.windowCenter = QStringLiteral("1000");
    wanted.windowWidth = QStringLiteral("2000");
    // Samples differ by 100 per frame, so decoded bytes from the wrong frame cannot compare equal.
    wanted.sample = [](int f, int r, int c, int) { return quint32(100 * f + r + c); };
    struct Case
    {
        const char* what;
        E_TransferSyntax syntax;
        bool breakFirstFrame;
        QVector<int> numbers;
        QVector<int> decoded; // frame indexes from 0
    };
    // Requested numbers count from 1 and decoded indexes from 0, so {4} decodes index 3 plus index
    // 0 for the pixel buffer. Number 9, past the 5 frames, adds nothing. A broken first frame
    // makes index 1 the pixel buffer. An empty request still decodes index 0.
    const Case cases[] = {
        {"native, one frame", EXS_LittleEndianExplicit, false, {4}, {0, 3}},
        {"native, the first", EXS_LittleEndianExplicit, false, {1}, {0}},
        {"compressed, frames apart", EXS_JPEGLSLossless, false, {2, 5}, {0, 1, 4}},
        {"compressed, past the last", EXS_JPEGLSLossless, false, {3, 9}, {0, 2}},
        {"compressed, first frame broken", EXS_JPEGLSLossless, true, {4}, {1, 3}},
        {"no frame named", EXS_JPEGLSLossless, false, {}, {0}},
    };
    // Each case gets its own instance UID and file, named after the case.
    int uid = 100;
    for (const Case& c : cases) {
        wanted.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7001.77.%1").arg(++uid);
        QSharedPointer<DicomObject> full = storedImage(path(c.what), wanted, c.syntax);
        ASSERT_TRUE(full) << c.what;
        if (c.breakFirstFrame)
            ASSERT_TRUE(breakJpegLsFrame(full->getFullPath(), 0)) << c.what;
        // A second record for the same file starts unloaded, so only loadObjectFrames decides
        // which of its frames are decoded.
        QSharedPointer<DicomObject> some = instanceRecord(path(c.what), wanted.sopInstanceUid, wanted.modality);
        ASSERT_TRUE(DicomRenderUtils::loadObject(full.data(), true, nullptr, true)) << c.what;
        ASSERT_TRUE(DicomRenderUtils::loadObjectFrames(some.data(), c.numbers)) << c.what;
        QVector<int> decoded;
        for (const QSharedPointer<Frame>& frame : some->frames()) {
            decoded.append(frame->number);
            bool found = false;
            // Frames are matched by number, not position, because the partial load holds fewer
            // frames than the full one.
            for (const QSharedPointer<Frame>& reference : full->frames())
                if (reference->number == frame->number) {
                    EXPECT_EQ(frame->data, reference->data) << c.what << ", frame " << frame->number;
                    found = true;
                }
            EXPECT_TRUE(found) << c.what << ", frame " << frame->number;
        }
        EXPECT_EQ(decoded, c.decoded) << c.what;
        // The pixel buffer and the window read from the file must match the full load, even when
        // only some frames were decoded.
        EXPECT_EQ(some->pixelData(), full->pixelData()) << c.what;
        EXPECT_EQ(some->imageInfo().getWindowCenter(), full->imageInfo().getWindowCenter()) << c.what;
    }
}

// Thumbnails come out exactly as the rendered picture painted over opaque
// black, and the box and border steps keep transparent pixels black while
// an opaque picture that fills its box passes unchanged.
TEST_F(RenderTest, PicturesComeOutAsPaintedOverBlack)
{
    ImageSpec wanted;
    wanted.rows = 64;
    wanted.columns = 80;
    wanted.windowCenter = QStringLiteral("1500");
    wanted.windowWidth = QStringLiteral("3000");
    // Samples run from 0 to (63*80 + 79)*3/5 = 3071, so the 1500/3000 window covers nearly the
    // whole range.
    wanted.sample = [](int, int r, int c, int) { return quint32((r * 80 + c) * 3 / 5); };
    QSharedPointer<DicomObject> object = storedImage(path("over"), wanted);
    ASSERT_TRUE(object);
    ASSERT_TRUE(DicomRenderUtils::loadObject(object.data(), true, nullptr, true));
    QSharedPointer<Frame>& frame = object->frames()[0];
    const DicomRenderSettings presets[] = {DicomRenderSettings::greyScale(), DicomRenderSettings::greySigmoid()};
    for (const DicomRenderSettings& preset : presets) {
        QImage rendered;
        ASSERT_EQ(RenderUtils::renderDicomImage(frame, rendered, DicomWindowLevel(0, 0), preset), 0);
        QSet<int> alphas;
        for (int y = 0; y < rendered.height(); ++y)
            for (int x = 0; x < rendered.width(); ++x)
                alphas.insert(qAlpha(rendered.pixel(x, y)));
        // Over 200 distinct alpha values show the rendered picture carries transparency that
        // follows the window, so compositing is needed to match the thumbnails.
        EXPECT_GT(alphas.size(), 200) << "the window spans the alpha ramp";
        // The expected output is built independently: the rendered picture painted with QPainter
        // over opaque black.
        QImage painted(rendered.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(0xFF000000u);
        QPainter(&painted).drawImage(0, 0, rendered);

        QImage fromFrame, fromObject;
        ASSERT_EQ(RenderUtils::makeThumbnailWithKeepingAspectRatio(frame, fromFrame, DicomWindowLevel(0, 0), preset), 0);
        ASSERT_EQ(RenderUtils::makeThumbnailWithKeepingAspectRatio(object.data(), fromObject, DicomWindowLevel(0, 0),
                                                                   preset),
                  0);
        EXPECT_EQ(fromFrame.format(), QImage::Format_ARGB32_Premultiplied);
        // Exact QImage equality requires both the format and every pixel to match.
        EXPECT_TRUE(fromFrame == painted);
        EXPECT_TRUE(fromObject == painted);
    }

    // A 40x30 opaque image exactly fills a 40x30 box, so the box and border steps must pass its
    // pixels through unchanged.
    QImage opaque(40, 30, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(0xFF336699u);
    QImage holed = opaque;
    holed.setPixel(5, 5, 0x00000000u);
    // A premultiplied half-alpha grey of 0x40 over black stays 0x40 and becomes opaque:
    // 0xFF404040.
    holed.setPixel(6, 5, 0x80404040u);
    bool ok = false;
    const QImage sources[] = {opaque, holed};
    for (const QImage& source : sources) {
        const QImage boxed = RenderUtils::makeThumbnailWithKeepingAspectRatio(source, 40, 30, ok);
        ASSERT_TRUE(ok);
        const QImage bordered = RenderUtils::makeThumbnailWithBorder(source, 40, 30, QColor(Qt::red), ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(boxed.pixel(9, 9), 0xFF336699u);
        EXPECT_EQ(bordered.pixel(9, 9), 0xFF336699u);
        // The range-for binds a reference to each array element, so comparing addresses picks out
        // the holed image.
        if (&source == &sources[1]) {
            EXPECT_EQ(boxed.pixel(5, 5), 0xFF000000u) << "transparent over black";
            EXPECT_EQ(boxed.pixel(6, 5), 0xFF404040u);
            // With a border, a fully transparent pixel shows the border colour, red, instead of
            // black.
            EXPECT_EQ(bordered.pixel(5, 5), 0xFFFF0000u) << "transparent over the border colour";
        }
    }
}
