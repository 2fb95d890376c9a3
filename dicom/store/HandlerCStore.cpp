#include "dicom/store/HandlerCStore.h"

#include "core/DatabaseConnectionPool.h"
#include "core/DiskUtils.h"
#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "dicom/store/RefusedInstances.h"
#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "events/EventSource.h"
#include "events/SaveFileFailedError.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

namespace {

// The longest silence tolerated from a peer in the middle of a data set: a
// peer that stops sending must not hold the association's thread for ever.
constexpr int dataSetIdleTimeoutSeconds = 60;

constexpr Uint16 statusOutOfResources = 0xA700;
constexpr Uint16 statusDataSetDoesNotMatch = 0xA900;
constexpr Uint16 statusCannotUnderstand = 0xC000;
// Stored, but the data set does not hold what its SOP class requires.
constexpr Uint16 statusDataSetDoesNotMatchWarning = 0xB007;

// What the callback needs of the association beside the request, and the
// instance it stored, if any.
struct StoreCall
{
    T_ASC_Association* association;
    unsigned char presentationContextId;
    int connectionNumber;
    QString storedUid;
};

QString trimmedUid(const char* uid)
{
    return QString::fromLatin1(uid).trimmed();
}

// The SOP class the presentation context was negotiated for.
QString contextSopClass(const StoreCall& call)
{
    T_ASC_PresentationContext context;
    if (ASC_findAcceptedPresentationContext(call.association->params, call.presentationContextId, &context).bad())
        return QString();
    return trimmedUid(context.abstractSyntax);
}

// The status of a run that did not store the data set: the peer may try
// again later only after a resource fault.
Uint16 failureStatus(const StoreRefusal& refusal)
{
    switch (refusal.reason) {
    case StoreRefusal::DoesNotMatchCommand: return statusDataSetDoesNotMatch;
    case StoreRefusal::CannotUnderstand:
    case StoreRefusal::ArchivedElsewhere: return statusCannotUnderstand;
    case StoreRefusal::None: break;
    }
    return statusOutOfResources;
}

void storeSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                      char* imageFileName, DcmDataset** /*imageDataSet*/, T_DIMSE_C_StoreRSP* response,
                      DcmDataset** statusDetail)
{
    // Only a refusal or a warning about the data set itself carries a status detail.
    if (statusDetail && *statusDetail) {
        delete *statusDetail;
        *statusDetail = nullptr;
    }
    if (progress->state != DIMSE_StoreEnd)
        return;
    StoreCall& call = *static_cast<StoreCall*>(callbackData);
    Log::trace(QStringLiteral(" C-Store: store operation finished"), LogRanks::storeService);
    if (!imageFileName || imageFileName[0] == '\0') {
        response->DimseStatus = statusOutOfResources;
        Log::warning(QStringLiteral(" C-Store: image file name is empty. The file is not saved"),
                     LogRanks::storeService);
        return;
    }
    QElapsedTimer timer;
    timer.start();
    StoreDicomFileContextData record;
    record.filePath = QString::fromUtf8(imageFileName);
    record.commandSopClassUid = trimmedUid(request->AffectedSOPClassUID);
    record.commandSopInstanceUid = trimmedUid(request->AffectedSOPInstanceUID);
    record.contextSopClassUid = contextSopClass(call);
    bool stored = false;
    const DatabaseConnectionPool::WaitWatch databaseWaits;
    {
        // The context (and with it the record's hold on the
        // instance) ends before the answer goes out.
        PipelineContext context;
        context.setContextData(record);
        stored = StoreDicomFileOperationManager::getInstance()->handle(&context);
    }
    Log::trace(QStringLiteral(" C-Store: processing file time: ") + QString::number(timer.elapsed())
                   + QStringLiteral(" msec"),
               LogRanks::storeService);
    if (stored) {
        call.storedUid = record.commandSopInstanceUid;
        if (!record.warning->isEmpty()) {
            response->DimseStatus = statusDataSetDoesNotMatchWarning;
            if (statusDetail) {
                *statusDetail = new DcmDataset;
                (*statusDetail)->putAndInsertString(DCM_ErrorComment, record.warning->left(64).toLatin1().constData());
            }
        }
        return;
    }
    const QString callingTitle = QString::fromLatin1(call.association->params->DULparams.callingAPTitle);
    const StoreRefusal& refusal = *record.refusal;
    // Whatever a step made of a database connection it could not have in
    // time, the peer may send the instance again later.
    response->DimseStatus = databaseWaits.ranOut() ? statusOutOfResources : failureStatus(refusal);
    if (refusal.reason == StoreRefusal::ArchivedElsewhere)
        RefusedInstances::refused(callingTitle, record.commandSopInstanceUid);
    if (!refusal.comment.isEmpty() && statusDetail) {
        *statusDetail = new DcmDataset;
        (*statusDetail)->putAndInsertString(DCM_ErrorComment, refusal.comment.left(64).toLatin1().constData());
    }
    Log::warning(QStringLiteral(" C-Store: saving file with uid ") + record.commandSopInstanceUid
                     + QStringLiteral(" is failed, status 0x") + QString::number(response->DimseStatus, 16)
                     + (refusal.comment.isEmpty() ? QString() : QStringLiteral(": ") + refusal.comment),
                 LogRanks::storeService, call.connectionNumber);
}

} // namespace

OFCondition HandlerCStore::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                  unsigned char presentationContextId, int connectionNumber)
{
    // The default folder lies in the shared temporary root: it must stay the
    // server's own, never a link or a folder that another user planted there
    // after start-up (a /tmp clean-up may also have removed it).
    QString whyNot;
    QString folder = ServicesSettings::instance()->readyWorkFolder(whyNot);
    const bool usable = !folder.isEmpty();
    if (!usable) {
        Log::warning(QStringLiteral(" C-Store: Can not create temporary directory ")
                         + ServicesSettings::instance()->workFolder()
                         + (whyNot.isEmpty() ? QString() : QStringLiteral(": ") + whyNot),
                     LogRanks::storeService, connectionNumber);
        folder.clear();
    }
    const QString fileName = folder.isEmpty()
                                 ? QString()
                                 : QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString(QUuid::WithBraces));
    const QByteArray localName = QFile::encodeName(fileName);

    StoreCall call{association, presentationContextId, connectionNumber, QString()};
    const OFCondition condition = DIMSE_storeProvider(
        association, presentationContextId, &message->msg.CStoreRQ, localName.constData(), OFTrue, nullptr,
        storeSCPCallback, &call, DIMSE_NONBLOCKING, dataSetIdleTimeoutSeconds);
    // An earlier refusal of the instance no longer stands for storage
    // commitment. The stored instance does not depend on it, so the peer
    // has its answer first; the association's next request (a commitment
    // request among them) is read only after it.
    if (!call.storedUid.isEmpty())
        RefusedInstances::stored(QString::fromLatin1(association->params->DULparams.callingAPTitle), call.storedUid);
    if (condition.bad()) {
        Log::warning(QStringLiteral(" C-Store provider failed. Text: ") + QString::fromLatin1(condition.text()),
                     LogRanks::storeService, connectionNumber);
        emit EventSource::getInstance()->sendEvent(
            SaveFileFailedError(fileName, QStringLiteral("C-Store provider failed")));
    }
    return condition;
}
