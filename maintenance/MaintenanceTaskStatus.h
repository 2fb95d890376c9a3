#pragma once

#include <QtGlobal>

namespace Statuses {

// Outcome of one object's pipeline run or of a whole task; a larger value is
// a worse outcome, so a task's result is the maximum over its objects. The
// upload and compression tasks store it in SERIES_STATUSES (UPLOADED,
// COMPRESSED).
enum MaintenanceTaskStatus : qint8 {
    Unknown = 0,
    Success = 1,
    Failed = 2,
    FailedTransientNetwork = 3,
    AssociationRejected = 4,
    NoPresentationContext = 5,
    OutOfResources = 6,
    DataSetError = 7,
    StorageCommitmentFailed = 8,
};

} // namespace Statuses
