#include "dicomweb/stow/StoreWadoFileContextData.h"

#include "core/pipeline/PipelineContext.h"
#include "dicom/dataset/DcmDatasetParser.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcsequen.h>

bool readStowRecord(const PipelineContext* context, StoreWadoFileContextData& record)
{
    const QVariant& data = context->getContextData();
    if (data.userType() != qMetaTypeId<StoreWadoFileContextData>())
        return false;
    record = data.value<StoreWadoFileContextData>();
    return true;
}

void addFailedSop(StoreWadoFileContextData& record, const QSharedPointer<DicomObject>& object,
                  unsigned short reason)
{
    DcmSequenceOfItems* sequence = nullptr;
    DcmDatasetParser::fillErrorDataset(sequence, record.resultDataset, record.hasFailedSopSequence, object, reason);
}
