/*
 * Tests how window definitions are judged, how relative preset densities map into a window, and
 * the colour lookup tables the presets fill. Tables are read through their alpha byte, and each
 * value's entry sits at value minus the table's first value. The tests also cover edge cases:
 * empty settings, reversed or single-value ranges, and colour points that share one density. Light
 * equality is checked field by field, and the premultiplied table built by RenderUtils is checked
 * at its two window ends.
 */
#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/render/RenderUtils.h"

#include <gtest/gtest.h>

#include <QtNumeric>

#include <memory>

namespace {

// Entries are 32-bit with alpha in the top byte, so e.g. value 40 in a table starting at -32768
// reads index 32808.
quint8 alphaAt(const quint32* table, int first, int value)
{
    return static_cast<quint8>(table[value - first] >> 24);
}

TEST(DicomRenderSettings, WindowDefinitionAndRelativeDensities)
{
    const DicomWindowLevel window(40.7f, 400.0f);
    EXPECT_NEAR(window.getCenter(), 40.7, 1e-9);
    EXPECT_DOUBLE_EQ(window.getWidth(), 400.0);
    EXPECT_TRUE(window.defined());
    // A zero, negative or NaN width leaves the window undefined.
    EXPECT_FALSE(DicomWindowLevel(40, 0).defined());
    EXPECT_FALSE(DicomWindowLevel(40, -1).defined());
    EXPECT_FALSE(DicomWindowLevel(40.0f, static_cast<float>(qQNaN())).defined());

    const DicomRenderSettings grey = DicomRenderSettings::greyScale();
    const DicomWindowLevel ct(40, 400);
    const DicomWindowLevel none(0, 0);
    // Densities 0 to 100 span the window: centre 40 and width 400 run from -160 to 240, so 50
    // lands on the centre 40, while an undefined window passes densities through unchanged.
    const int densities[] = {0, 50, 100};
    const double expected[] = {-160, 40, 240};
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(grey.absoluteDensity(FixedPointDecimal(densities[k], 3), ct), expected[k]);
        EXPECT_DOUBLE_EQ(grey.absoluteDensity(FixedPointDecimal(densities[k], 3), none), densities[k]);
    }
}

TEST(DicomRenderSettings, GreyPresetsFillTheTableAcrossTheWindow)
{
    const DicomWindowLevel window(40, 400);
    std::unique_ptr<quint32[]> grey(
        DicomRenderSettings::greyScale().createColorLookupTableBGRA8(-32768, 32767, window));
    const struct
    {
        int value;
        // Alpha rises across -160..240: 0 gives 160/400 of 255, truncated to 102, and 239 gives
        // 254.36, truncated to 254.
        int alpha;
    } greyCases[] = {{-32768, 0}, {-161, 0}, {-160, 0}, {0, 102}, {40, 127}, {239, 254}, {240, 255}, {32767, 255}};
    for (const auto& c : greyCases)
        EXPECT_EQ(alphaAt(grey.get(), -32768, c.value), c.alpha) << "value " << c.value;
    EXPECT_EQ(grey[-200 + 32768] & 0x00FFFFFFu, 0x00FFFFFFu) << "the colour is white; only alpha varies";

    std::unique_ptr<quint32[]> sigmoid(
        DicomRenderSettings::greySigmoid().createColorLookupTableBGRA8(-32768, 32767, window));
    // The sigmoid preset stays at 254 even far above the window, and its centre lands within one
    // step of half.
    EXPECT_EQ(alphaAt(sigmoid.get(), -32768, -500), 0);
    EXPECT_EQ(alphaAt(sigmoid.get(), -32768, 240), 254);
    EXPECT_EQ(alphaAt(sigmoid.get(), -32768, 5000), 254);
    EXPECT_NEAR(alphaAt(sigmoid.get(), -32768, 40), 127, 1);
}

TEST(DicomRenderSettings, EdgeTables)
{
    const DicomWindowLevel window(40, 400);
    DicomRenderSettings empty;
    // With no colour points, every entry is zeroed, overwriting what was there.
    quint32 table[4] = {1, 2, 3, 4};
    empty.fillLookupTable(table, DicomRenderSettings::Bgra8, 0, 3, window);
    for (quint32 e : table)
        EXPECT_EQ(e, 0u);
    const DicomRenderSettings grey = DicomRenderSettings::greyScale();
    // A range whose last value is below its first yields no table, while a one-value range still
    // does.
    EXPECT_EQ(grey.createColorLookupTableBGRA8(10, 9, window), nullptr);
    std::unique_ptr<quint32[]> one(grey.createColorLookupTableBGRA8(5, 5, window));
    ASSERT_NE(one, nullptr);

    DicomRenderSettings step;
    step.setType(DicomRenderSettings::Absolute);
    DicomRenderSettings::ColorPoint low, high;
    // Both points sit at density 10, so value 9 takes the first point's red and values 10 and 11
    // take the last's; red is byte 0 of each 4-byte entry.
    low.density = high.density = FixedPointDecimal(10, 3);
    low.red = FixedPointDecimal(10, 3);
    high.red = FixedPointDecimal(200, 3);
    step.getColorPoints() = {low, high};
    quint8 rgba[3 * 4];
    step.fillLookupTable(rgba, DicomRenderSettings::Rgba8, 9, 11, window);
    EXPECT_EQ(rgba[0], 10) << "below the shared density: the first point";
    EXPECT_EQ(rgba[4], 200) << "at it: the last point";
    EXPECT_EQ(rgba[8], 200);
}

TEST(DicomRenderSettings, LightsCompareByEveryField)
{
    DicomRenderSettings::Light a, b;
    a.name = b.name = QStringLiteral("key");
    EXPECT_TRUE(a == b);
    b.value4 = FixedPointDecimal(1, 3);
    EXPECT_FALSE(a == b);
    b = a;
    b.flag = true;
    EXPECT_FALSE(a == b);
    // A NaN field makes a light unequal even to itself.
    a.value1 = FixedPointDecimal(qQNaN(), 3);
    EXPECT_FALSE(a == a);
}

TEST(RenderLookupTable, EntriesArePremultipliedByAlpha)
{
    std::unique_ptr<quint32[]> table(
        RenderUtils::createLookupTable(DicomWindowLevel(128, 256), DicomRenderSettings::greyScale(), -32768, 32767));
    // Window 128/256 starts at 0, so value 0 is fully transparent, and 255 gets alpha 254 with
    // white scaled by it to 0xFE in every byte.
    EXPECT_EQ(table[0 + 32768], 0x00000000u);
    EXPECT_EQ(table[255 + 32768], 0xFEFEFEFEu);
}

} // namespace
