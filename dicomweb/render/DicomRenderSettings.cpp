/*
 * Fills lookup tables that map each integer pixel value of a range to a colour by linear
 * interpolation between the preset's colour points. absoluteDensity first turns point densities
 * into pixel values. fillLookupTable then walks the range once, moving forward through the points
 * and adding a per-value step, and writeEntry stores each value in one of four layouts. Byte
 * layouts copy constant runs instead of recomputing them.
 */
#include "dicomweb/render/DicomRenderSettings.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Index order shared by pointValues, pointDifferences and writeEntry.
const int valueCount = 7; // opacity, red, green, blue, extra1, extra2, extra3

void pointValues(const DicomRenderSettings::ColorPoint& p, double out[valueCount])
{
    out[0] = p.opacity.toDouble();
    out[1] = p.red.toDouble();
    out[2] = p.green.toDouble();
    out[3] = p.blue.toDouble();
    out[4] = p.extra1.toDouble();
    out[5] = p.extra2.toDouble();
    out[6] = p.extra3.toDouble();
}

void pointDifferences(const DicomRenderSettings::ColorPoint& next, const DicomRenderSettings::ColorPoint& prev,
                      double out[valueCount])
{
    out[0] = (next.opacity - prev.opacity).toDouble();
    out[1] = (next.red - prev.red).toDouble();
    out[2] = (next.green - prev.green).toDouble();
    out[3] = (next.blue - prev.blue).toDouble();
    out[4] = (next.extra1 - prev.extra1).toDouble();
    out[5] = (next.extra2 - prev.extra2).toDouble();
    out[6] = (next.extra3 - prev.extra3).toDouble();
}

// Truncated toward zero and kept to the low 8 bits; a non-finite value is 0.
quint8 byteOf(double v)
{
    // Magnitudes above 9e18 also give 0, which keeps the qint64 cast in range. Example: 300.7
    // gives 300, whose low byte is 44; -1 gives 255.
    if (!std::isfinite(v) || std::fabs(v) > 9e18)
        return 0;
    return static_cast<quint8>(static_cast<qint64>(v) & 0xFF);
}

// Float RGBA divides colours by 255 and keeps opacity as it is. Byte layouts keep colours and
// scale opacity by 255, so 0.5 gives 127. BGRA only reverses the colour bytes, and the extras
// layout holds the three extra values.
void writeEntry(void* table, DicomRenderSettings::TableType type, int index, const double v[valueCount])
{
    switch (type) {
    case DicomRenderSettings::RgbaFloat: {
        float* e = static_cast<float*>(table) + index * 4;
        e[0] = static_cast<float>(v[1] / 255.0);
        e[1] = static_cast<float>(v[2] / 255.0);
        e[2] = static_cast<float>(v[3] / 255.0);
        e[3] = static_cast<float>(v[0]);
        break;
    }
    case DicomRenderSettings::Rgba8: {
        quint8* e = static_cast<quint8*>(table) + index * 4;
        e[0] = byteOf(v[1]);
        e[1] = byteOf(v[2]);
        e[2] = byteOf(v[3]);
        e[3] = byteOf(v[0] * 255.0);
        break;
    }
    case DicomRenderSettings::Bgra8: {
        quint8* e = static_cast<quint8*>(table) + index * 4;
        e[0] = byteOf(v[3]);
        e[1] = byteOf(v[2]);
        e[2] = byteOf(v[1]);
        e[3] = byteOf(v[0] * 255.0);
        break;
    }
    case DicomRenderSettings::ExtrasFloat: {
        float* e = static_cast<float*>(table) + index * 3;
        e[0] = static_cast<float>(v[4]);
        e[1] = static_cast<float>(v[5]);
        e[2] = static_cast<float>(v[6]);
        break;
    }
    }
}

int entrySize(DicomRenderSettings::TableType type)
{
    switch (type) {
    case DicomRenderSettings::RgbaFloat:
        return 16;
    case DicomRenderSettings::ExtrasFloat:
        return 12;
    default:
        return 4;
    }
}

// White with extra1 set to 1; density is a whole number, which the relative presets read as a
// percentage.
DicomRenderSettings::ColorPoint whitePoint(int density, const FixedPointDecimal& opacity)
{
    DicomRenderSettings::ColorPoint p;
    p.density = FixedPointDecimal(density, 3);
    p.opacity = opacity;
    p.red = FixedPointDecimal(255, 3);
    p.green = FixedPointDecimal(255, 3);
    p.blue = FixedPointDecimal(255, 3);
    p.extra1 = FixedPointDecimal(1, 3);
    return p;
}

} // namespace

bool DicomRenderSettings::Light::operator==(const Light& other) const
{
    return name == other.name && flag == other.flag && value1 == other.value1 && value2 == other.value2 &&
           value3 == other.value3 && value4 == other.value4 && value5 == other.value5 && value6 == other.value6;
}

// For a relative preset with a defined window, density is a percentage of the window: (d/100 -
// 0.5) * width + center. Example: center 40 and width 400 map 0 to -160 and 100 to 240.
double DicomRenderSettings::absoluteDensity(const FixedPointDecimal& density, const DicomWindowLevel& window) const
{
    const double d = density.toDouble();
    if (type != Absolute && window.defined())
        return (d * 0.01 - 0.5) * window.getWidth() + window.getCenter();
    return d;
}

void DicomRenderSettings::fillLookupTable(void* table, TableType tableType, int first, int last,
                                          const DicomWindowLevel& window) const
{
    // Without points, a non-empty range of a known type is zeroed and nothing else is written.
    if (colorPoints.isEmpty()) {
        if (last >= first && tableType >= RgbaFloat && tableType <= ExtrasFloat)
            std::memset(table, 0, static_cast<size_t>(last - first + 1) * entrySize(tableType));
        return;
    }
    if (first > last)
        return;

    const int pointCount = colorPoints.size();
    QVector<double> densities(pointCount);
    for (int i = 0; i < pointCount; ++i)
        densities[i] = absoluteDensity(colorPoints[i].density, window);

    const bool byteEntries = tableType == Rgba8 || tableType == Bgra8;
    int next = 0;
    double current[valueCount] = {};
    double step[valueCount] = {};
    // v is 64-bit so v + 1 cannot overflow when last is the largest int.
    for (qint64 v = first; v <= last; ++v) {
        const double value = static_cast<double>(v);
        // Below the next point nothing is reloaded and current keeps advancing by step. Only the
        // very first value, if it lies below the first point, is set to that point with no step.
        if (next < pointCount && value < densities[next]) {
            if (v == first) {
                pointValues(colorPoints[0], current);
                std::fill(step, step + valueCount, 0.0);
            }
        } else if (next < pointCount) {
            // Points are only passed forward: the previous point is the last
            // one at or below v, the next the first one above it.
            int prev = next;
            while (next < pointCount && densities[next] <= value)
                prev = next++;
            // The loop passed at least one point, so dp is at or below value and dn above it.
            // Example: points at 0 and 100 with red 0 and 255 give step 2.55, and red reaches 102
            // at value 40.
            if (next < pointCount) {
                const double dp = densities[prev];
                const double dn = densities[next];
                const double inverseSpan = 1.0 / (dn - dp);
                double differences[valueCount];
                pointDifferences(colorPoints[next], colorPoints[prev], differences);
                double start[valueCount];
                pointValues(colorPoints[prev], start);
                for (int k = 0; k < valueCount; ++k) {
                    step[k] = differences[k] * inverseSpan;
                    current[k] = start[k] + (value - dp) * step[k];
                }
            } else {
                // Past the last point every value takes that point's values.
                pointValues(colorPoints[pointCount - 1], current);
                std::fill(step, step + valueCount, 0.0);
            }
        }
        writeEntry(table, tableType, static_cast<int>(v - first), current);
        if (byteEntries && std::all_of(step, step + valueCount, [](double d) { return d == 0.0; })) {
            // Outside the points (and between two equal ones) every value
            // up to the next point gets this same entry: copy it instead of
            // working it out again. (Float entries could tell -0 from +0.)
            char* entries = static_cast<char*>(table);
            const char* entry = entries + (v - first) * 4;
            // This loop advances v itself; continue skips adding step, which is zero here.
            while (v < last && (next >= pointCount || static_cast<double>(v + 1) < densities[next])) {
                ++v;
                std::memcpy(entries + (v - first) * 4, entry, 4);
            }
            continue;
        }
        // Between points the values advance by step rather than being recomputed from prev.
        for (int k = 0; k < valueCount; ++k)
            current[k] += step[k];
    }
}

// The count is computed in size_t, and each quint32 holds one 4-byte Bgra8 entry. Example: first
// -1024 and last 3071 give 4096 entries.
quint32* DicomRenderSettings::createColorLookupTableBGRA8(int first, int last, const DicomWindowLevel& window) const
{
    if (last < first)
        return nullptr;
    quint32* table = new quint32[static_cast<size_t>(last) - first + 1];
    fillLookupTable(table, Bgra8, first, last, window);
    return table;
}

// Two white points at 0% and 100% of the window with opacity 0 and 1. In a byte table alpha
// therefore ramps from 0 to 255 across the window and stays fixed outside it.
DicomRenderSettings DicomRenderSettings::greyScale()
{
    DicomRenderSettings settings;
    settings.setNull(false);
    settings.setOrigin(BuiltIn);
    settings.setType(Relative);
    settings.setName(QCoreApplication::translate("DicomRenderSettings", "[WL]Grey level"));
    settings.colorPoints.append(whitePoint(0, FixedPointDecimal(0, 3)));
    settings.colorPoints.append(whitePoint(100, FixedPointDecimal(1, 3)));
    return settings;
}

// 101 points, one per percent, with opacity the logistic of x from -6 to 6; at 50% x is 0 and
// opacity 0.5.
DicomRenderSettings DicomRenderSettings::greySigmoid()
{
    DicomRenderSettings settings;
    settings.setNull(false);
    settings.setOrigin(BuiltIn);
    settings.setType(Relative);
    settings.setName(QCoreApplication::translate("DicomRenderSettings", "[WL]Grey sigmoid"));
    for (int i = 0; i <= 100; ++i) {
        const double x = i * 12.0 / 100.0 - 6.0;
        settings.colorPoints.append(whitePoint(i, FixedPointDecimal(1.0 / (std::exp(-x) + 1.0), 3)));
    }
    return settings;
}
