#pragma once

#include "dicom/net/Router.h"

#include "dicom/commitment/HandlerNAction.h"
#include "dicom/commitment/HandlerNEventReport.h"

// The store service's storage commitment commands, in both roles: N-ACTION
// as performer, N-EVENT-REPORT as requester.
inline void addStorageCommitmentHandlers(Dicom::Router& router)
{
    router.addHandler(DIMSE_N_ACTION_RQ, &HandlerNAction::handle);
    router.addHandler(DIMSE_N_EVENT_REPORT_RQ, &HandlerNEventReport::handle);
}
