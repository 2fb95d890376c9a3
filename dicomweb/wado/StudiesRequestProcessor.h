/*
 * Declares the static study-level WADO-RS handlers: retrieval, metadata, rendered pictures and
 * thumbnails. Each takes the request and the path parameters and returns the response data.
 */
#pragma once

#include "dicomweb/wado/WadoResources.h"

namespace Wado {

// WADO-RS routes at study level.
class StudiesRequestProcessor
{
public:
    static Http::ResponseData getStudy(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getStudyMetadata(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getStudyRender(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getStudyThumbnail(const Http::Request& request, const PathParameters& params);
};

} // namespace Wado
