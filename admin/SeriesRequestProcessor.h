#pragma once

#include "admin/AdminJson.h"

const QString seriesParamSeriesUid = QStringLiteral("series-uid");

// The series routes of the archive: one series as JSON or zip, its objects,
// and the removal of a series.
class SeriesRequestProcessor
{
public:
    static Http::ResponseData getSeries(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getSeriesObjectsList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteSeries(const Http::Request& request, const AdminParams& params);
};
