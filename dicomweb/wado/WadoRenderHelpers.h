#pragma once

#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/wado/WadoRequestProcessor.h"
#include "http-server/ResponseData.h"

#include <QSharedPointer>

namespace Wado {

// The preset a window function selects: sigmoid, else the grey level.
DicomRenderSettings presetFor(WindowFunction function);
// The encoder's format name for a negotiated image type.
QString imageFormatOf(const QString& typeText);
// The output box: the viewport's width and height; without one a rendered
// image keeps its own size (0 by 0) and a thumbnail is 150 by 150.
enum class Picture { Rendered, Thumbnail };
void outputSize(const Viewport& viewport, Picture picture, int& width, int& height);

} // namespace Wado

class DicomObject;

namespace Wado {

// The single-part answer of one rendered frame (`number`, from 1) of an
// instance in the negotiated type: 404 when that frame does not decode.
Http::ResponseData renderedFrameAnswer(QSharedPointer<DicomObject>& instance, int number,
                                       const WadoRequestProcessor& processor, const QString& typeText, int width,
                                       int height);

// The position in the record's decoded frames of the instance's frame
// `number` (from 1); -1 when that frame was not decoded. Frames that fail
// to decode leave gaps, so a position is not a frame number.
int frameIndexOf(const DicomObject& object, int number);
// The instance's frame count: Number of Frames, at least 1.
int frameCountOf(const DicomObject& object);

} // namespace Wado
