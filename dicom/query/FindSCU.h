#pragma once

#include "core/AETitle.h"
#include "database/archive/KeysDicom.h"
#include "dicom/query/FindCallbackData.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QString>

class DcmDataset;

// Asks another archive (in practice the upstream one) one Study Root C-FIND
// question on an association of its own and records every pending answer
// into a FindCallbackData as the archive's own records, by the data's level.
// Holds nothing between calls; runs on the caller's thread.
class FindSCU
{
public:
    // The AE title is not owned and must outlive every find().
    explicit FindSCU(const AETitle* target);

    // Sends `query` unchanged. Bad when the association cannot be built, the
    // exchange fails, an answer does not arrive in time or the final data set
    // cannot be read; a final status other than Success alone leaves it
    // good. Answers recorded before a failure stay in `data`.
    OFCondition find(DcmDataset* query, FindCallbackData* data);
    // Builds the question for `level` from the UIDs; does not set data->level.
    OFCondition find(QueryRetrieveLevels level, const QString& studyUid, const QString& seriesUid,
                     FindCallbackData* data);

    // The question find(level, ...) sends; null at an unknown level.
    static DcmDataset* buildQuery(QueryRetrieveLevels level, const QString& studyUid, const QString& seriesUid);

    // Longest wait for the next answer of the upstream archive.
    static constexpr int answerTimeoutSeconds = 30;

private:
    const AETitle* m_target;
};

void findSCUCallback(void* callbackData, T_DIMSE_C_FindRQ* request, int responseCount, T_DIMSE_C_FindRSP* response,
                     DcmDataset* responseIdentifiers);
// Record one answer of their level; answers without the level's key are skipped.
void fillStudyResponse(FindCallbackData* data, DcmDataset* answer);
void fillSeriesResponse(FindCallbackData* data, DcmDataset* answer);
void fillImagesResponse(FindCallbackData* data, DcmDataset* answer);
