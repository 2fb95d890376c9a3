#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

namespace Dicom {

// Refused: not authorized.
constexpr DIC_US StatusRefusedNotAuthorized = 0x0124;
// Refused: SOP class not supported (the port offers no service for the command).
constexpr DIC_US StatusRefusedSopClassNotSupported = 0x0122;

// True when the request says a data set follows its command.
bool requestHasDataSet(const T_DIMSE_Message& request);

// Reads and drops the data set that follows a request, if any, so the next
// command on the association is received normally. The read is bounded by
// the toolkit's socket time-outs.
void skipRequestDataSet(T_ASC_Association* association, const T_DIMSE_Message& request);

// Answers a request with a status and nothing else, on the request's
// presentation context. Commands that have no response (responses, C-CANCEL)
// give DIMSE_BADCOMMANDTYPE and send nothing.
OFCondition sendStatusOnlyResponse(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                                   T_DIMSE_Message& request, DIC_US status);

} // namespace Dicom
