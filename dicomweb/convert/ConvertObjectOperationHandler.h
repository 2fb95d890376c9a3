#pragma once

#include "core/pipeline/OperationHandler.h"

// Turns one stored instance into an in-memory file whose data set is in a
// requested transfer syntax. One handler per object; the caller writes the
// result itself.
class ConvertObjectOperationHandler : public OperationHandler
{
public:
    ConvertObjectOperationHandler();
};
