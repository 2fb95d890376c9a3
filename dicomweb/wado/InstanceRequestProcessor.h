/*
 * Declares the static WADO-RS handlers for instance-level routes: whole instances, metadata,
 * rendered pictures, thumbnails, bulk data and pixel data. Each handler takes the request and its
 * path parameters and returns the finished response data, and the class keeps no state between
 * calls.
 */
#pragma once

#include "dicomweb/wado/WadoResources.h"

namespace Wado {

// WADO-RS routes at instance level.
class InstanceRequestProcessor
{
public:
    static Http::ResponseData getInstances(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getInstancesMetadata(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getInstancesRender(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getInstancesThumbnail(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getInstancesBulkdata(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getInstancesBulkdataURI(const Http::Request& request, const PathParameters& params);
    static Http::ResponseData getInstancesPixeldata(const Http::Request& request, const PathParameters& params);
};

} // namespace Wado
