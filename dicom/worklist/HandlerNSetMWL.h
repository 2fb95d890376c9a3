#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Modality performed procedure step N-SET: follows the standard's state
// rules (an IN PROGRESS step may be set IN PROGRESS, COMPLETED or
// DISCONTINUED; the last two are final), writes the reported status to the
// performed and the scheduled step and records the HL7 order status event in
// one transaction; the worklist status event is raised only after the
// commit.
class HandlerNSetMWL
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);

private:
    static OFCondition perform(T_ASC_Association* association, T_DIMSE_Message* message,
                               unsigned char presentationContextId, int connectionNumber);
};
