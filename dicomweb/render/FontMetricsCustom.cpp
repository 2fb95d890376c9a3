/*
 * Measures a string's width from the bounding box that libgd and FreeType compute for the
 * configured font file, without drawing anything.
 */
#include "dicomweb/render/FontMetricsCustom.h"

#include "core/Log.h"
#include "settings/FontSettings.h"

#include <gd.h>

int FontMetricsCustom::width(const QString& text) const
{
    const double size = font.pointSize() - 3.0;
    QByteArray utf8 = text.toUtf8();
    QByteArray fontPath = FontSettings::instance()->getFontPath().toUtf8();
    int brect[8] = {};
    const char* error = gdImageStringFT(nullptr, brect, 0, fontPath.data(), size, 0.0, 0, 0, utf8.data());
    if (error) {
        Log::error(QStringLiteral("(FontMetricsCustom::width) Error: ") + QString::fromLocal8Bit(error));
        return 0;
    }
    // Entries 2 and 0 of brect are the lower-right and lower-left x, so their difference is the
    // width.
    return brect[2] - brect[0];
}
