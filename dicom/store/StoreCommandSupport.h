#pragma once

#include "core/pipeline/PipelineContext.h"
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
