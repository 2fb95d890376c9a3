/*
 * Serves a C-MOVE by looking up both the destination named in the request and the calling AE title
 * among the DICOM peers. An unknown destination gets a status-only refusal and the association
 * stays. An unknown caller ends the handling with EC_IllegalParameter and no response. Otherwise a
 * C-MOVE handler, which opens its own association to the destination, runs under DCMTK's move
 * provider, and the time is recorded.
 */
#include "dicom/retrieve/HandlerCMove.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/StatusResponse.h"
#include "dicom/retrieve/GetMoveHandlersFactory.h"
#include "dicom/retrieve/HandlerGetMoveCallback.h"

#include <QElapsedTimer>

#include <dcmtk/dcmnet/assoc.h>

namespace {

// Refused: Move Destination unknown.
constexpr DIC_US statusMoveDestinationUnknown = 0xA801;

} // namespace

QSharedPointer<AETitle> HandlerCMove::getDstAETitle(T_DIMSE_Message* message)
{
    // MoveDestination is a fixed-size field: at most 16 characters are kept and padding spaces are
    // trimmed before the lookup.
    const QString destination =
        QString::fromLocal8Bit(message->msg.CMoveRQ.MoveDestination).left(16).trimmed();
    return AETitlesCache::getInstance()->findAETitle(destination, DICOM_PEER);
}

QSharedPointer<AETitle> HandlerCMove::getSrcAETitle(T_ASC_Association* association)
{
    // 17 bytes hold a 16-character title and its terminator; the other titles are not requested.
    char callingTitle[17] = {};
    ASC_getAPTitles(association->params, callingTitle, sizeof(callingTitle), nullptr, 0, nullptr, 0);
    return AETitlesCache::getInstance()->findAETitle(QString::fromLocal8Bit(callingTitle).trimmed(), DICOM_PEER);
}

void HandlerCMove::moveSCPCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request,
                                   DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_MoveRSP* response,
                                   DcmDataset** /*statusDetail*/, DcmDataset** /*responseIdentifiers*/)
{
    HandlerGetMoveCallback::answer(callbackData, cancelled, request, requestIdentifiers, responseCount, response);
}

OFCondition HandlerCMove::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                 unsigned char presentationContextId, int connectionNumber)
{
    const QSharedPointer<AETitle> destination = getDstAETitle(message);
    if (!destination) {
        Log::info(QStringLiteral(" C-Move: Called AE Title was not found. ") + QStringLiteral("Cannot execute C-MOVE command"),
                  LogRanks::storeService, connectionNumber);
        // The requester is told, and its association stays.
        Dicom::skipRequestDataSet(association, *message);
        return Dicom::sendStatusOnlyResponse(association, presentationContextId, *message,
                                             statusMoveDestinationUnknown);
    }
    const QSharedPointer<AETitle> source = getSrcAETitle(association);
    // No response is sent here; the bad condition goes back to the caller of handle.
    if (!source) {
        Log::info(QStringLiteral(" C-Move: Calling AE Title was not found. ") + QStringLiteral("Cannot execute C-MOVE command"),
                  LogRanks::storeService, connectionNumber);
        return EC_IllegalParameter;
    }
    Log::debug(QStringLiteral(" C-Move: try to move to ") + destination->aeTitle, LogRanks::storeService,
               connectionNumber);

    // The request's MessageID becomes the move originator ID in every C-STORE sent to the
    // destination.
    HandlerGetMoveCallback::GetMoveCallbackData callbackData(GetMoveHandlersFactory::createCMoveHandler(
        destination.data(), source.data(), message->msg.CMoveRQ.MessageID));
    QElapsedTimer timer;
    timer.start();
    // Blocks until the final response, with pending responses in between while the C-STOREs go
    // out.
    const OFCondition condition = DIMSE_moveProvider(association, presentationContextId, &message->msg.CMoveRQ,
                                                     &HandlerCMove::moveSCPCallback, &callbackData, DIMSE_BLOCKING, 0);
    Profiler::getInstance()->addTime(Profiler::CMoveTime, timer.elapsed());
    if (condition.bad())
        Log::error(QStringLiteral(" C-MOVE provider failed. Text: ") + QString::fromLocal8Bit(condition.text()),
                   LogRanks::storeService, connectionNumber);
    return condition;
}
