/*
 * Runs the last STOW step: it files every remaining part through the C-STORE pipeline and fills
 * the response's Referenced SOP Sequence. For each part, storeReceivedFile runs a fresh
 * PipelineContext through StoreDicomFileOperationManager, deletes the temporary file and returns
 * the archived record. A stored instance gets a referenced item with a Retrieve URL; any other
 * part becomes a Failed SOP item with reason 0x0110. The record, with its final status, is written
 * back and the step reports Handled.
 */
#include "dicomweb/stow/SaveWadoFileToStorageCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "dicomweb/stow/StoreWadoFileContextData.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QFile>

namespace {

constexpr unsigned short processingFailure = 0x0110;

// Runs the C-STORE steps on one received file; the archived record, or
// null when the instance was not stored.
QSharedPointer<DicomObject> storeReceivedFile(const QString& filePath)
{
    StoreDicomFileContextData received;
    received.filePath = filePath;
    PipelineContext context;
    context.setContextData(received);
    const bool stored = StoreDicomFileOperationManager::getInstance()->handle(&context);
    // Whatever the steps left behind in the temporary folder goes.
    if (QFile::exists(filePath))
        QFile::remove(filePath);
    if (!stored)
        return QSharedPointer<DicomObject>();
    // The manager's steps leave the archived record in the context's data, from which it is read
    // back here.
    return context.getContextData().value<StoreDicomFileContextData>().dicomObject;
}

void addReferencedSop(DcmSequenceOfItems* sequence, const DicomObject& object, const QString& retrieveBase)
{
    const Series* series = object.getSeries();
    const Study* study = series ? series->getStudy() : nullptr;
    // The new item is passed to the sequence by append, which takes it over.
    auto* item = new DcmItem();
    item->putAndInsertString(DCM_ReferencedSOPClassUID, object.getSopClassUid().toLatin1().constData());
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, object.getSopInstanceUid().toLatin1().constData());
    // Without a series and a study no URL can be built, so the item carries only the two UIDs.
    if (series && study) {
        const QString url = retrieveBase + QStringLiteral("/studies/") + study->getStudyInstanceUid()
                            + QStringLiteral("/series/") + series->getSeriesInstanceUid()
                            + QStringLiteral("/instances/") + object.getSopInstanceUid();
        item->putAndInsertString(DCM_RetrieveURL, url.toUtf8().constData());
    }
    sequence->append(item);
}

} // namespace

CommandResult SaveWadoFileToStorageCommand::execute(PipelineContext* context) const
{
    StoreWadoFileContextData record;
    if (!readStowRecord(context, record))
        return CommandResult::Failed;
    // With OFTrue, insert replaces any Referenced SOP Sequence already in the response, and the
    // data set then holds the new sequence.
    auto* referenced = new DcmSequenceOfItems(DCM_ReferencedSOPSequence);
    record.resultDataset->insert(referenced, OFTrue);
    int stored = 0;
    for (const StoreWadoMessage& message : record.messages) {
        const QSharedPointer<DicomObject> archived = storeReceivedFile(message.filePath);
        if (archived) {
            addReferencedSop(referenced, *archived, record.retrieveBase);
            ++stored;
        } else {
            Log::warning(QStringLiteral("SaveWadoFileToStorageCommand: instance ")
                             + (message.dicomObject ? message.dicomObject->getSopInstanceUid() : QString())
                             + QStringLiteral(" is not stored"),
                         LogRanks::wado);
            addFailedSop(record, message.dicomObject, processingFailure);
        }
    }
    // A part refused here counts like one refused by an earlier step.
    if (stored == 0)
        record.statusCode = 409;
    else if (stored < record.messages.size())
        record.statusCode = 202;
    // When every remaining part was stored, the status set by earlier steps stays as it was.
    context->setContextData(record);
    return CommandResult::Handled;
}
