/*
 * Maps each study-level WADO-RS route onto the shared level-aware helpers `retrieve`, `metadata`,
 * `rendered` and `thumbnail`, passing `Level::Study` so that only the study UID of the path
 * selects the instances. The class keeps no state.
 */
#include "dicomweb/wado/StudiesRequestProcessor.h"

namespace Wado {

Http::ResponseData StudiesRequestProcessor::getStudy(const Http::Request& request, const PathParameters& params)
{
    return retrieve(request, params, Level::Study, QStringLiteral(" StudiesRequestProcessor::getStudy: "));
}

Http::ResponseData StudiesRequestProcessor::getStudyMetadata(const Http::Request& request, const PathParameters& params)
{
    return metadata(request, params, Level::Study);
}

Http::ResponseData StudiesRequestProcessor::getStudyRender(const Http::Request& request, const PathParameters& params)
{
    return rendered(request, params, Level::Study);
}

Http::ResponseData StudiesRequestProcessor::getStudyThumbnail(const Http::Request& request, const PathParameters& params)
{
    return thumbnail(request, params, Level::Study);
}

} // namespace Wado
