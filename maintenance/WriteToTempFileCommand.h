#pragma once

#include "core/pipeline/Command.h"

#include <QString>

// Writes the converted data set as a complete DICOM file under a fresh name
// in the temporary folder ("dicom/temporary_folder", read once per process).
// Its rollback deletes that file again when a later step fails.
class WriteToTempFileCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
    void rollback(PipelineContext* context) const override;

    // The folder in use; the setting is read by the first call only.
    static QString temporaryFolder();
};
