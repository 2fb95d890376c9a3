/*
 * Holds a window's centre and width as three-digit fixed-point decimals, and tests whether the
 * width is usable.
 */
#include "dicomweb/render/DicomWindowLevel.h"

DicomWindowLevel::DicomWindowLevel(int c, int w) : center(c, 3), width(w, 3) {}

DicomWindowLevel::DicomWindowLevel(float c, float w) : center(c, 3), width(w, 3) {}

bool DicomWindowLevel::defined() const
{
    return width.isValid() && width > FixedPointDecimal(0, 3);
}
