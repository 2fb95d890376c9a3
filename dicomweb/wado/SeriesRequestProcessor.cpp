/*
 * Maps each series-level WADO-RS route onto the shared level-aware helpers `retrieve`, `metadata`,
 * `rendered` and `thumbnail`, passing `Level::Series` so that the study and series UIDs of the
 * path name the instances. The class holds no state.
 */
#include "dicomweb/wado/SeriesRequestProcessor.h"

namespace Wado {

Http::ResponseData SeriesRequestProcessor::getSeries(const Http::Request& request, const PathParameters& params)
{
    return retrieve(request, params, Level::Series, QStringLiteral(" StudiesRequestProcessor::getStudy: "));
}

Http::ResponseData SeriesRequestProcessor::getSeriesMetadata(const Http::Request& request, const PathParameters& params)
{
    return metadata(request, params, Level::Series);
}

Http::ResponseData SeriesRequestProcessor::getSeriesRender(const Http::Request& request, const PathParameters& params)
{
    return rendered(request, params, Level::Series);
}

Http::ResponseData SeriesRequestProcessor::getSeriesThumbnail(const Http::Request& request, const PathParameters& params)
{
    return thumbnail(request, params, Level::Series);
}

} // namespace Wado
