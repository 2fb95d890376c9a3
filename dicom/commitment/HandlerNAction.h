#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// Storage commitment performer on the store service: refuses a request
// without Transaction UID, otherwise answers the N-ACTION at once, looks the
// listed instances up in the archive and hands the report to
// ReportDelivery, which sends it as one N-EVENT-REPORT on a new association
// to the requester: the configured DICOM AE title with the request's
// calling title and address. The N-ACTION's association goes on at once.
class HandlerNAction
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
    static OFCondition perform(T_ASC_Association* association, T_DIMSE_Message* message,
                               unsigned char presentationContextId, int connectionNumber);
};
