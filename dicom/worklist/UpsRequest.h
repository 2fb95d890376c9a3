#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

// The steps every unified procedure step handler takes around its own work.
// `command` is the handler's command name as its log lines give it
// ("N-Create", "N-Set", ...).
namespace UpsRequest {

// True when `sopClass` is the one UPS SOP class served. Otherwise logs the
// refusal and reads the data set that still follows the command, so the
// association goes on with the next one; the caller answers.
bool acceptSopClass(T_ASC_Association* association, const T_DIMSE_Message& message, const char* sopClass,
                    const char* command, int connectionNumber);

// Reads the request's data set; logs a failure and returns false.
bool receiveDataSet(T_ASC_Association* association, std::unique_ptr<DcmDataset>& dataSet, const char* command,
                    int connectionNumber);

// Sends a response built by the caller, with an optional data set; logs a
// failed send.
OFCondition respond(T_ASC_Association* association, unsigned char presentationContextId, T_DIMSE_Message& response,
                    DcmDataset* dataSet, const char* command, int connectionNumber);

} // namespace UpsRequest
