/*
 * Provides helpers shared by the STOW steps: reading the request record out of a pipeline context,
 * trimming its parts, and adding failure items to the response.
 */
#include "dicomweb/stow/StoreWadoFileContextData.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "dicom/dataset/DcmDatasetParser.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcsequen.h>

bool readStowRecord(const PipelineContext* context, StoreWadoFileContextData& record)
{
    const QVariant& data = context->getContextData();
    // The stored type must match exactly. Any other value leaves record untouched and returns
    // false.
    if (data.userType() != qMetaTypeId<StoreWadoFileContextData>())
        return false;
    record = data.value<StoreWadoFileContextData>();
    return true;
}

CommandResult keepRemaining(PipelineContext* context, StoreWadoFileContextData& record,
                            const QVector<StoreWadoMessage>& remaining, const QString& noneLeftWarning)
{
    // Parts dropped by the calling step are gone from the record from here on.
    record.messages = remaining;
    if (record.messages.isEmpty()) {
        Log::warning(noneLeftWarning, LogRanks::wado);
        record.statusCode = 409;
        context->setContextData(record);
        return CommandResult::Failed;
    }
    context->setContextData(record);
    // When parts remain, the record is stored back and a default-constructed CommandResult is
    // returned.
    return CommandResult();
}

void addFailedSop(StoreWadoFileContextData& record, const QSharedPointer<DicomObject>& object,
                  unsigned short reason)
{
    // The sequence pointer starts null on each call. fillErrorDataset gets the response data set
    // and the flag recording whether the Failed SOP Sequence exists.
    DcmSequenceOfItems* sequence = nullptr;
    DcmDatasetParser::fillErrorDataset(sequence, record.resultDataset, record.hasFailedSopSequence, object, reason);
}
