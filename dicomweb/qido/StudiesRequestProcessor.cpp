/*
 * Answers the study search route by passing the request and its parameters to the shared search
 * with the study route's options.
 */
#include "dicomweb/qido/StudiesRequestProcessor.h"

#include "dicomweb/qido/QidoSearch.h"

namespace Qido {

Http::ResponseData StudiesRequestProcessor::getAllStudies(const Http::Request& request,
                                                          const QMap<QString, QString>& params)
{
    return search(request, params, {SearchRoute::Study, true, false, false, false, false});
}

} // namespace Qido
