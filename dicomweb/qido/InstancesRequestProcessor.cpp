/*
 * Maps the three QIDO-RS instance routes onto one Qido::search call each; the routes differ only
 * in their SearchRoute flags.
 */
#include "dicomweb/qido/InstancesRequestProcessor.h"

#include "dicomweb/qido/QidoSearch.h"

namespace Qido {

Http::ResponseData InstancesRequestProcessor::getAllInstances(const Http::Request& request,
                                                              const QMap<QString, QString>& params)
{
    // Keys of all three levels are read, and no UID comes from the path.
    return search(request, params, {SearchRoute::Instance, true, true, true, false, false});
}

Http::ResponseData InstancesRequestProcessor::getAllInstancesFromStudy(const Http::Request& request,
                                                                       const QMap<QString, QString>& params)
{
    // The study is fixed by the path, so study query keys are not read.
    return search(request, params, {SearchRoute::Instance, false, true, true, true, false});
}

Http::ResponseData InstancesRequestProcessor::getAllInstancesFromSeries(const Http::Request& request,
                                                                        const QMap<QString, QString>& params)
{
    // Only instance keys are read; both UIDs come from the path.
    return search(request, params, {SearchRoute::Instance, false, false, true, true, true});
}

} // namespace Qido
