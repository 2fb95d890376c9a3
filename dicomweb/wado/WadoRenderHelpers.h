#pragma once

#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/wado/WadoRequestProcessor.h"

namespace Wado {

// The preset a window function selects: sigmoid, else the grey level.
DicomRenderSettings presetFor(WindowFunction function);
// The encoder's format name for a negotiated image type.
QString imageFormatOf(const QString& typeText);
// The output box: the viewport's width and height, 150 by 150 without one.
void outputSize(const Viewport& viewport, int& width, int& height);

} // namespace Wado

class DicomObject;

namespace Wado {

// The position in the record's decoded frames of the instance's frame
// `number` (from 1); -1 when that frame was not decoded. Frames that fail
// to decode leave gaps, so a position is not a frame number.
int frameIndexOf(const DicomObject& object, int number);
// The instance's frame count: Number of Frames, at least 1.
int frameCountOf(const DicomObject& object);

} // namespace Wado
