#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Unified procedure step N-GET: the workitem's whole data set (the
// attribute list of the request is not consulted).
class HandlerNGetUPS
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
};
