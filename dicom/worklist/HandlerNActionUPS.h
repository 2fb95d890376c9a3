#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Unified procedure step N-ACTION: Change UPS State (1), by which a
// performer claims, completes or cancels a workitem with its Transaction UID,
// and Request UPS Cancel (2), by which any peer asks for a workitem to end:
// a SCHEDULED one is canceled at once, while the performer of one IN
// PROGRESS is told of the request and alone decides.
class HandlerNActionUPS
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
};
