#include "dicomweb/qido/SeriesRequestProcessor.h"

#include "dicomweb/qido/QidoSearch.h"

namespace Qido {

Http::ResponseData SeriesRequestProcessor::getAllSeries(const Http::Request& request,
                                                        const QMap<QString, QString>& params)
{
    return search(request, params, {SearchRoute::Series, true, true, false, false, false});
}

// The study of the path replaces any study key of the query: only series
// keys are read.
Http::ResponseData SeriesRequestProcessor::getAllSeriesFromStudy(const Http::Request& request,
                                                                 const QMap<QString, QString>& params)
{
    return search(request, params, {SearchRoute::Series, false, true, false, true, false});
}

} // namespace Qido
