#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QString>

#include <memory>

namespace Dicom {

// Reads the data set that follows a request command, in memory. The read
// blocks and is bounded by the toolkit's socket time-out.
OFCondition receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet);

// Sends a response message (or a request on an association of our own) with
// an optional data set; sets the message's data set type to match.
OFCondition sendMessage(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId,
                        T_DIMSE_Message& message, DcmDataset* dataSet);

// The response to an N-service request: the response command, Message ID
// Being Responded To, the status, and the affected SOP class and instance
// when they are not empty. An N-ACTION response also repeats the request's
// Action Type ID. No data set until one is sent with it.
T_DIMSE_Message nServiceResponse(T_DIMSE_Command responseCommand, DIC_US messageId, const QString& sopClass,
                                 const QString& sopInstance, DIC_US status, DIC_US actionTypeId = 0);

// Copies a UID into a toolkit field of 65 characters, cut to fit.
void copyUid(char (&field)[DIC_UI_LEN + 1], const QString& uid);
void copyUid(char (&field)[DIC_UI_LEN + 1], const char* uid);

} // namespace Dicom
