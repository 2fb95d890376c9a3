/*
 * Declares the three frame-level WADO-RS routes, each a static handler that takes the request and
 * its path parameters and returns the whole answer.
 */
#pragma once

#include "dicomweb/wado/WadoResources.h"

namespace Wado {

// WADO-RS routes at frame level.
class FramesRequestProcessor
{
public:
    static Http::ResponseData getFramePixeldata(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getFrameRender(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getFrameThumbnail(const Http::Request& request, const PathParameters& params);
};

} // namespace Wado
