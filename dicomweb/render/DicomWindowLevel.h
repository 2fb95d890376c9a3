#pragma once

#include "dicomweb/render/FixedPointDecimal.h"

// A display window: centre and width in the (rescaled) pixel values that
// index the lookup table. A width that is not above 0 means "use the image's
// own window".
class DicomWindowLevel
{
public:
    DicomWindowLevel(int center, int width);
    DicomWindowLevel(float center, float width);

    double getCenter() const { return center.toDouble(); }
    double getWidth() const { return width.toDouble(); }
    bool defined() const;

private:
    FixedPointDecimal center;
    FixedPointDecimal width;
};
