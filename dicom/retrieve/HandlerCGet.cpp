/*
 * Serves a C-GET by creating a handler that sends on the requesting association and its context,
 * then running DCMTK's C-GET provider. The provider calls getSCPCallback for each response until
 * the retrieve ends, and the time taken is recorded.
 */
#include "dicom/retrieve/HandlerCGet.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "dicom/retrieve/GetMoveHandlersFactory.h"
#include "dicom/retrieve/HandlerCMove.h"
#include "dicom/retrieve/HandlerGetMoveCallback.h"

#include <QElapsedTimer>

void HandlerCGet::getSCPCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_GetRQ* request,
                                 DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_GetRSP* response,
                                 DcmDataset** /*statusDetail*/, DcmDataset** /*responseIdentifiers*/)
{
    HandlerGetMoveCallback::answer(callbackData, cancelled, request, requestIdentifiers, responseCount, response);
}

OFCondition HandlerCGet::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                unsigned char presentationContextId, int connectionNumber)
{
    // The requester's AE title row may name the syntax it wants the
    // instances in; an unknown caller gets them as stored or lossless.
    const QSharedPointer<AETitle> requester = HandlerCMove::getSrcAETitle(association);
    // callbackData owns the handler and deletes it when handle returns.
    HandlerGetMoveCallback::GetMoveCallbackData callbackData(
        GetMoveHandlersFactory::createCGetHandler(association, presentationContextId, requester.data()));
    QElapsedTimer timer;
    timer.start();
    // The call blocks until the final response has been sent or the provider fails; each response
    // is built by HandlerGetMoveCallback::answer.
    const OFCondition condition = DIMSE_getProvider(association, presentationContextId, &message->msg.CGetRQ,
                                                    &HandlerCGet::getSCPCallback, &callbackData, DIMSE_BLOCKING, 0);
    // The time is recorded even when the provider failed.
    Profiler::getInstance()->addTime(Profiler::CGetTime, timer.elapsed());
    if (condition.bad())
        Log::error(QStringLiteral(" C-GET provider failed. Text: ") + QString::fromLocal8Bit(condition.text()),
                   LogRanks::storeService, connectionNumber);
    return condition;
}
