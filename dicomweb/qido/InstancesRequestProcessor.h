/*
 * Declares the static handlers for the three QIDO-RS instance search routes. Each takes the
 * request and the path parameters by name; the study and series routes expect "study" and "series"
 * entries.
 */
#pragma once

#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

namespace Http {
struct Request;
}

namespace Qido {

// QIDO-RS instance searches.
class InstancesRequestProcessor
{
public:
    // GET /instances
    static Http::ResponseData getAllInstances(const Http::Request& request, const QMap<QString, QString>& params);
    // GET /studies/{study}/instances
    static Http::ResponseData getAllInstancesFromStudy(const Http::Request& request,
                                                       const QMap<QString, QString>& params);
    // GET /studies/{study}/series/{series}/instances
    static Http::ResponseData getAllInstancesFromSeries(const Http::Request& request,
                                                        const QMap<QString, QString>& params);
};

} // namespace Qido
