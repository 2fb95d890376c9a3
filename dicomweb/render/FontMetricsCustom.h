#pragma once

#include <QFont>
#include <QString>

// Measures text as PainterCustom draws it: with the server's own font file
// through libgd and FreeType, at the font's point size minus 3.
class FontMetricsCustom
{
public:
    FontMetricsCustom() = default;
    void setFont(const QFont& value) { font = value; }
    int width(const QString& text) const;

private:
    QFont font;
};
