/*
 * Declares the static series-level WADO-RS handlers: retrieval, metadata, rendered pictures and
 * thumbnails. Each takes the request and the path parameters and returns the response data.
 */
#pragma once

#include "dicomweb/wado/WadoResources.h"

namespace Wado {

// WADO-RS routes at series level.
class SeriesRequestProcessor
{
public:
    static Http::ResponseData getSeries(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getSeriesMetadata(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getSeriesRender(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getSeriesThumbnail(const Http::Request& request, const PathParameters& params);
};

} // namespace Wado
