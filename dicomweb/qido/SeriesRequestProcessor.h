/*
 * Declares the two static QIDO-RS series search entry points, one over all series and one over the
 * series of the study in the path, each taking the request and its parameters.
 */
#pragma once

#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

namespace Http {
struct Request;
}

namespace Qido {

// QIDO-RS series searches.
class SeriesRequestProcessor
{
public:
    // GET /series
    static Http::ResponseData getAllSeries(const Http::Request& request, const QMap<QString, QString>& params);
    // GET /studies/{study}/series
    static Http::ResponseData getAllSeriesFromStudy(const Http::Request& request,
                                                    const QMap<QString, QString>& params);
};

} // namespace Qido
