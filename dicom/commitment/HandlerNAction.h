#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Storage commitment performer on the store service: answers the N-ACTION
// at once, looks the listed instances up in the archive and reports the
// result in one N-EVENT-REPORT on a new association to the requester, found
// among the configured DICOM AE titles by its calling AE title. The whole
// exchange runs on the thread of the N-ACTION's association.
class HandlerNAction
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
    static OFCondition perform(T_ASC_Association* association, T_DIMSE_Message* message,
                               unsigned char presentationContextId, int connectionNumber);
};
