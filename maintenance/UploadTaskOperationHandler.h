#pragma once

#include "core/pipeline/OperationHandler.h"

// Load, choose the upstream archive's syntax, convert, send.
class UploadTaskOperationHandler : public OperationHandler
{
public:
    UploadTaskOperationHandler();
};
