#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// The store service's C-GET provider: the selected instances go back by
// C-STORE on the requesting association. Holds no state.
class HandlerCGet
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);

    static void getSCPCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_GetRQ* request,
                               DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_GetRSP* response,
                               DcmDataset** statusDetail, DcmDataset** responseIdentifiers);
};
