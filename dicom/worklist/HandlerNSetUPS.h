#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Unified procedure step N-SET: merges the given attributes into a workitem;
// the state rules and the ownership check are the facade's.
class HandlerNSetUPS
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
};
