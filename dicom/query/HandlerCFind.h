#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

class DcmDataset;

// The store service's C-FIND provider (patient and study root): searches the
// archive at study, series and image level, merges the upstream archive's
// answers when it is asked, and answers one pending response per match. A
// patient-level request is answered once per Patient ID of the matching
// studies. Keeps nothing between requests.
namespace HandlerCFind {

OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message, unsigned char presentationContextId,
                   int connectionNumber);

void findSCPCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request, DcmDataset* requestIdentifiers,
                     int responseCount, T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifiers,
                     DcmDataset** statusDetail);

} // namespace HandlerCFind
