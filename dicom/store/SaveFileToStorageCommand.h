#pragma once

#include "core/pipeline/Command.h"
#include "dicom/store/StoreDicomFileContextData.h"

// Store pipeline step that puts the received file at its final path: a new
// instance goes to a storage device with room for it; an archived one is
// dropped, or replaces the archived file when overwriting is on. The rollback
// takes the moved file out of the storage again and puts back the file it
// replaced, so a failure later in the run leaves the storage as it was.
class SaveFileToStorageCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;

    // Undoes a successful execute() so that the run can be filed again: the
    // file goes back to the record's filePath and the archived file that it
    // replaced back to its place. False, after logging, when a file cannot
    // be moved; the record then still names what the rollback undoes.
    static bool takeBack(StoreDicomFileContextData& record);
    // Whether the file at the record's stored path is still the one this
    // run placed there (or nothing was placed).
    static bool storedFileIsOurs(const StoreDicomFileContextData& record);

private:
    CommandResult place(PipelineContext* context) const;
};
