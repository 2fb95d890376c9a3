#pragma once

#include "core/pipeline/OperationHandler.h"

// The STOW-RS pipeline, built afresh for every request: prepare, read the
// parts, write them into the temporary folder, file them into the archive.
class StoreWadoFileOperationHandler : public OperationHandler
{
public:
    StoreWadoFileOperationHandler();
};
