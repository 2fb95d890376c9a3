#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Modality performed procedure step N-CREATE: records the performed step,
// which must arrive IN PROGRESS, moves the scheduled step it performs (when
// it names one by its ID) to IN_PROGRESS and records the HL7 order status
// event, all in one transaction; the worklist status event is raised only
// after the commit.
class HandlerNCreateMWL
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);

private:
    static OFCondition perform(T_ASC_Association* association, T_DIMSE_Message* message,
                               unsigned char presentationContextId, int connectionNumber);
};
