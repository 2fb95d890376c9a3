#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QString>

#include <memory>

// The steps both modality performed procedure step handlers take around
// their own work. `command` is the handler's command name as its log lines
// give it ("N-Create", "N-Set").
namespace MppsRequest {

// Performed Procedure Step Status values of the standard. A step is created
// IN PROGRESS; COMPLETED and DISCONTINUED are final.
extern const QString inProgress;
bool isKnownStatus(const QString& status);

// Reads the request's data set; logs a failure and returns it.
OFCondition receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet, const char* command,
                           int connectionNumber);

// Sends a response built by the caller, without a data set; logs a failed
// send. `statusDetail`, when given, goes into the response command (Error
// Comment, Attribute Identifier List).
OFCondition respond(T_ASC_Association* association, unsigned char presentationContextId, T_DIMSE_Message& response,
                    const char* command, int connectionNumber, DcmDataset* statusDetail = nullptr);

// Status detail naming the attribute whose value was refused.
std::unique_ptr<DcmDataset> invalidAttribute(const DcmTagKey& tag);

} // namespace MppsRequest
