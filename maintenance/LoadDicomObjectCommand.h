#pragma once

#include "core/pipeline/Command.h"

// First step of the maintenance pipelines: reads the stored file of the
// record's instance into the record's data set and notes the syntax it was
// read in. Values longer than 4096 bytes stay in the file until first used.
class LoadDicomObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
