#pragma once

#include "core/DiskUtils.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "dicom/store/StoreDicomFileContextData.h"

// Reads the store pipeline's record out of a context. False when the context
// carries something else: the step then fails, and the rollbacks do nothing.
inline bool readStoreRecord(const PipelineContext* context, StoreDicomFileContextData& record)
{
    const QVariant& data = context->getContextData();
    if (data.userType() != qMetaTypeId<StoreDicomFileContextData>())
        return false;
    record = data.value<StoreDicomFileContextData>();
    return true;
}

// Deletes a file the pipeline no longer needs; one that cannot go is left to
// the garbage collector of unremoved files.
inline void removeOrLeaveForCollector(const QString& path)
{
    if (!DiskUtils::removeFile(path)) {
        int id = 0;
        UnremovedPathsDAO::insert(path, id);
    }
}
