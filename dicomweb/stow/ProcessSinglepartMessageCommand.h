#pragma once

#include "core/pipeline/CommandResult.h"
#include "core/pipeline/Command.h"

// Second STOW step: reads each part as a DICOM instance (Base64-decoded when
// the part says so). A part without a media type or with unreadable data is
// refused (0xC000); an instance outside the request's study, or without one,
// refuses the whole request.
class ProcessSinglepartMessageCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
