#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Unified procedure step N-CREATE: a new SCHEDULED, unclaimed workitem.
// Nothing is stored before every required attribute was read.
class HandlerNCreateUPS
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
};
