#pragma once

#include "core/pipeline/OperationHandler.h"

// Load, choose the target, convert, write the new file, put it in place.
class CompressionTaskOperationHandler : public OperationHandler
{
public:
    CompressionTaskOperationHandler();
};
