/*
 * Runs the first STOW step: it creates the response data set and checks storage space for the
 * parts. It picks one storage device and walks the parts in order, taking each part's size off a
 * running free-space figure. A part that would push the figure below zero is listed as failed with
 * 0xA700 and dropped. The remaining parts go on through keepRemaining.
 */
#include "dicomweb/stow/PrepareDicomObjectToStoreCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/DicomStorageDevice.h"
#include "dicom/store/StorageUtils.h"
#include "dicomweb/stow/StoreWadoFileContextData.h"

#include <dcmtk/dcmdata/dcdatset.h>

#include <memory>

namespace {
constexpr unsigned short outOfResources = 0xA700;
}

CommandResult PrepareDicomObjectToStoreCommand::execute(PipelineContext* context) const
{
    StoreWadoFileContextData record;
    if (!readStowRecord(context, record))
        return CommandResult::Failed;
    // The data set is created before any failure is recorded, because addFailedSop writes into it.
    record.resultDataset.reset(new DcmDataset);

    // The unique_ptr owns the returned device and deletes it when execute returns.
    const std::unique_ptr<DicomStorageDevice> device(StorageUtils::getAppropriateStorageDevice(0));
    if (!device) {
        Log::error(QStringLiteral("PrepareDicomObjectToStoreCommand: cannot find storage with enough memory"),
                   LogRanks::wado);
        // With no device, one failed item without an instance record is added and the status
        // becomes 409. The record is stored back so the response outlives the failed step.
        addFailedSop(record, QSharedPointer<DicomObject>(), outOfResources);
        record.statusCode = 409;
        context->setContextData(record);
        return CommandResult::Failed;
    }
    qint64 freeMb = device->getFreeSpace();
    QVector<StoreWadoMessage> fitting;
    for (const StoreWadoMessage& message : record.messages) {
        // Sizes are whole mebibytes, rounded down: a part of 1572864 bytes counts as 1, and a part
        // under 1 MiB counts as 0.
        const qint64 sizeMb = message.fileSize >> 20;
        if (freeMb - sizeMb < 0) {
            Log::warning(QStringLiteral("PrepareDicomObjectToStoreCommand: ")
                             + QStringLiteral("selected storage doesn't have enough memory"),
                         LogRanks::wado);
            addFailedSop(record, message.dicomObject, outOfResources);
            continue;
        }
        // Earlier parts claim space first. With 10 free and two parts of 6, the first fits and
        // leaves 4, and the second is refused.
        freeMb -= sizeMb;
        fitting.append(message);
    }
    return keepRemaining(context, record, fitting,
                         QStringLiteral("PrepareDicomObjectToStoreCommand: can't store any instance. ")
                             + QStringLiteral("Maybe in the storages doesn't have enough memory"));
}
