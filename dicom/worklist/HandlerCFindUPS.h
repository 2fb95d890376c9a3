#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Unified procedure step C-FIND: one pending response per matching workitem;
// the patient's name matches by sound-alike comparison.
class HandlerCFindUPS
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
    static void findSCPCallback(void* context, OFBool cancelled, T_DIMSE_C_FindRQ* request, DcmDataset* identifier,
                                int responseCount, T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifier,
                                DcmDataset** statusDetail);
};
