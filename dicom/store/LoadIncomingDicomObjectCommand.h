#pragma once

#include "core/pipeline/Command.h"
#include "dicom/store/StoreDicomFileContextData.h"

// First step of the store pipeline: reads the received file and finds the
// instance, its series and its study in the archive, or builds the missing
// records from the data set; the instance of a series that this thread has
// filed into lately is filed on what it knew of the series (RecentSeries),
// without the look-up. It refuses a data set that the archive cannot file,
// that differs from its C-STORE command, or whose instance or series the
// archive holds under another series or study. Its rollback takes the
// received file away.
class LoadIncomingDicomObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;

    // For a run that went by what this thread knew of its series when that
    // no longer holds: forgets the series and runs execute() again, which
    // then looks the instance up. The received file must be back at the
    // record's filePath.
    CommandResult lookUpAgain(PipelineContext* context) const;

private:
    // Refuses an instance whose SOP Instance UID (or series) the archive
    // holds in the series `archivedSeriesId`, under another series or study
    // than the data set names, with a WARN that names both.
    static CommandResult refuseArchivedElsewhere(const StoreDicomFileContextData& record, const QString& what,
                                                 const QString& uid, int archivedSeriesId, const QString& studyUid,
                                                 const QString& seriesUid);
};
