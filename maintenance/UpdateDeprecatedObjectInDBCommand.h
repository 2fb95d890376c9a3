#pragma once

#include "core/pipeline/Command.h"

// Writes the context's instance record to its DICOM_OBJECTS row.
class UpdateDeprecatedObjectInDBCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
