#pragma once

#include "admin/AdminJson.h"

const QString seriesParamSeriesUid = QStringLiteral("series-uid");

// The series routes of the archive: one series as JSON or zip, its objects,
// its thumbnail, its move to a DICOM peer and the removal of a series.
class SeriesRequestProcessor
{
public:
    static Http::ResponseData getSeries(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getSeriesObjectsList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteSeries(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData moveSeries(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getSeriesThumbnail(const Http::Request& request, const AdminParams& params);
};
