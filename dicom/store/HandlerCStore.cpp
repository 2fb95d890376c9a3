#include "dicom/store/HandlerCStore.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationManager.h"
#include "events/EventSource.h"
#include "events/SaveFileFailedError.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

namespace {

// The longest silence tolerated from a peer in the middle of a data set: a
// peer that stops sending must not hold the association's thread for ever.
constexpr int dataSetIdleTimeoutSeconds = 60;

constexpr Uint16 statusOutOfResources = 0xA700;

void storeSCPCallback(void* /*callbackData*/, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                      char* imageFileName, DcmDataset** /*imageDataSet*/, T_DIMSE_C_StoreRSP* response,
                      DcmDataset** statusDetail)
{
    if (progress->state == DIMSE_StoreEnd) {
        Log::trace(QStringLiteral(" C-Store: store operation finished"), LogRanks::storeService);
        if (!imageFileName || imageFileName[0] == '\0') {
            response->DimseStatus = statusOutOfResources;
            Log::warning(QStringLiteral(" C-Store: image file name is empty. The file is not saved"),
                         LogRanks::storeService);
        } else {
            QElapsedTimer timer;
            timer.start();
            StoreDicomFileContextData record;
            record.filePath = QString::fromUtf8(imageFileName);
            bool stored = false;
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
            if (!stored) {
                response->DimseStatus = statusOutOfResources;
                Log::warning(QStringLiteral(" C-Store: saving file with uid ")
                                 + QString::fromLatin1(request->AffectedSOPInstanceUID)
                                 + QStringLiteral(" is failed"),
                             LogRanks::storeService);
            }
        }
    }
    // A C-STORE-RSP of this server never carries a status detail.
    if (statusDetail && *statusDetail) {
        delete *statusDetail;
        *statusDetail = nullptr;
    }
}

} // namespace

OFCondition HandlerCStore::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                  unsigned char presentationContextId, int connectionNumber)
{
    QString folder = ServicesSettings::instance()->tmpFolder();
    // The default folder lies in the shared temporary root: it must stay the
    // server's own, never a link or a folder that another user planted there
    // after start-up (a /tmp clean-up may also have removed it).
    QString whyNot;
    const bool usable = folder == ServicesSettings::defaultTmpFolder()
                            ? DiskUtils::makePrivateDir(folder, whyNot)
                            : (QDir(folder).exists() || QDir().mkpath(folder));
    if (!usable) {
        Log::warning(QStringLiteral(" C-Store: Can not create temporary directory ") + folder
                         + (whyNot.isEmpty() ? QString() : QStringLiteral(": ") + whyNot),
                     LogRanks::storeService, connectionNumber);
        folder.clear();
    }
    const QString fileName = folder.isEmpty()
                                 ? QString()
                                 : QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString(QUuid::WithBraces));
    const QByteArray localName = QFile::encodeName(fileName);

    const OFCondition condition = DIMSE_storeProvider(
        association, presentationContextId, &message->msg.CStoreRQ, localName.constData(), OFTrue, nullptr,
        storeSCPCallback, nullptr, DIMSE_NONBLOCKING, dataSetIdleTimeoutSeconds);
    if (condition.bad()) {
        Log::warning(QStringLiteral(" C-Store provider failed. Text: ") + QString::fromLatin1(condition.text()),
                     LogRanks::storeService, connectionNumber);
        emit EventSource::getInstance()->sendEvent(
            SaveFileFailedError(fileName, QStringLiteral("C-Store provider failed")));
    }
    return condition;
}
