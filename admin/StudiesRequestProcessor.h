#pragma once

#include "admin/AdminJson.h"

#include <QUrlQuery>

class DicomValuesHolder;

// The study routes of the archive: the filtered and paged list, one study as
// JSON or zip, the series of a study, and the removal of a study.
class StudiesRequestProcessor
{
public:
    static Http::ResponseData getStudyList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getStudyInfo(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getStudySeriesList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteStudy(const Http::Request& request, const AdminParams& params);
};

// The search keys of the study list's query parameters.
DicomValuesHolder parseSelectParameters(const QUrlQuery& query);

namespace ArchiveDownload {
// "application/json" or "application/zip" as the request accepts, in that
// preference; empty when it accepts neither.
QString chooseType(const Http::Request& request);
// The stored files as one zip, answered with that content disposition and
// removed from the temporary folder before the answer leaves. `who` names the
// processor in the log line.
Http::ResponseData zipAnswer(const QStringList& paths, const QString& uid, const QString& disposition,
                             const QString& who);
} // namespace ArchiveDownload
