#pragma once

#include "dicomweb/render/DicomWindowLevel.h"
#include "dicomweb/render/FixedPointDecimal.h"

#include <QString>
#include <QStringList>
#include <QVector>

// A lookup-table preset: colour points at densities (pixel values, or
// percentages of the window), from which tables mapping every integer pixel
// value of a range to a colour are filled.
class DicomRenderSettings
{
public:
    enum Origin { BuiltIn = 0, User = 1, Unknown = 2 };
    enum Type { Absolute = 0, Relative = 1 };
    enum TableType { RgbaFloat = 0, Rgba8 = 1, Bgra8 = 2, ExtrasFloat = 3 };

    struct ColorPoint
    {
        FixedPointDecimal density{0, 3};
        FixedPointDecimal opacity{1, 3};
        FixedPointDecimal red{0, 3};
        FixedPointDecimal green{0, 3};
        FixedPointDecimal blue{0, 3};
        FixedPointDecimal extra1{0, 3};
        FixedPointDecimal extra2{0, 3};
        FixedPointDecimal extra3{0, 3};
    };

    struct Light
    {
        QString name;
        bool flag = false;
        FixedPointDecimal value1{0, 3};
        FixedPointDecimal value2{0, 3};
        FixedPointDecimal value3{0, 3};
        FixedPointDecimal value4{0, 3};
        FixedPointDecimal value5{0, 3};
        FixedPointDecimal value6{0, 3};
        bool operator==(const Light& other) const;
    };

    DicomRenderSettings() = default;

    void setName(const QString& value) { name = value; }
    void setOrigin(Origin value) { origin = value; }
    void setType(Type value) { type = value; }
    void setNull(bool value) { null = value; }
    const QString& getName() const { return name; }
    bool isNull() const { return null; }
    Type getType() const { return type; }
    QVector<ColorPoint>& getColorPoints() { return colorPoints; }
    const QVector<ColorPoint>& getColorPoints() const { return colorPoints; }

    double absoluteDensity(const FixedPointDecimal& density, const DicomWindowLevel& window) const;
    // Entries for the pixel values first..last inclusive; `table` holds at
    // least last - first + 1 entries of the type's size.
    void fillLookupTable(void* table, TableType tableType, int first, int last, const DicomWindowLevel& window) const;
    // Null when last < first; otherwise the caller owns the table (delete[]).
    quint32* createColorLookupTableBGRA8(int first, int last, const DicomWindowLevel& window) const;

    static DicomRenderSettings greyScale();
    static DicomRenderSettings greySigmoid();

private:
    bool null = true;
    QString name;
    Origin origin = Unknown;
    Type type = Absolute;
    QStringList strings;
    QVector<ColorPoint> colorPoints;
    QVector<Light> lights;
    FixedPointDecimal parameter{0, 3};
    QVector<ColorPoint> colorPoints2;
    QVector<Light> lights2;
    FixedPointDecimal parameter2{0, 3};
};
