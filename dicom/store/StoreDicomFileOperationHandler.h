#pragma once

#include "core/pipeline/OperationHandler.h"

// The steps that file one received DICOM file: load it, hand it to a waiting
// retrieve from the upstream archive (only while the upstream archive is
// enabled and searched too, as the settings say when the handler is built),
// move it into a storage directory, record it in the database, and report a
// failure. The steps keep no state, so one handler serves every association.
class StoreDicomFileOperationHandler : public OperationHandler
{
public:
    StoreDicomFileOperationHandler();
};
