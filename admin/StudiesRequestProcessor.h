#pragma once

#include "admin/AdminJson.h"
#include "database/archive/KeysDicom.h"

#include <QUrlQuery>

class DicomValuesHolder;

// The study routes of the archive: the filtered and paged list, one study as
// JSON or zip, the series of a study, its move to a DICOM peer and its
// removal.
class StudiesRequestProcessor
{
public:
    static Http::ResponseData getStudyList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getStudyInfo(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getStudySeriesList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteStudy(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData moveStudy(const Http::Request& request, const AdminParams& params);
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

namespace ArchiveMove {
// The destination's database ID from the "aetitle-id" query item; false
// when it is missing or not a decimal integer.
bool destinationId(const Http::Request& request, int& aeTitleId);
// Sends every stored instance of the study or series with that database ID
// to the configured AE title, after a C-ECHO shows that it answers, and
// answers with the counts once the last image has been handled.
Http::ResponseData moveTo(int aeTitleId, QueryRetrieveLevels level, int databaseId);
} // namespace ArchiveMove
