#pragma once

#include "core/AETitle.h"

#include <QString>

namespace DicomUtils {

// C-ECHO probe of a configured AE title: opens an association to it and
// sends one C-ECHO. `result` receives "Success" or why not; `timeoutSeconds`
// bounds the DIMSE exchange. The record must not be null.
bool checkForClientAvailability(const AETitle* aeTitle, QString& result, int timeoutSeconds);
bool checkForClientAvailability(const AETitle* aeTitle);

} // namespace DicomUtils
