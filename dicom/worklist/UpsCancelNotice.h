#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QString>

// Tells the performer of a workitem in progress that another AE asks for its
// cancellation: one N-EVENT-REPORT of the UPS Event SOP class, event type 2
// (UPS Cancel Requested), to the AE that claimed the workitem, at the
// configured address of its title and host.
namespace UpsCancelNotice {

// `request` is the Request UPS Cancel's data set; its reason, contact and
// discontinuation code go along. False when no DIMSE peer claimed the
// workitem, its AE is not configured, or it did not take the report.
bool tellPerformer(const QString& uid, DcmDataset& request, int connectionNumber);

} // namespace UpsCancelNotice
