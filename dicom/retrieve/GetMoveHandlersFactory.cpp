/*
 * Creates the retrieve handlers with new, behind the IGetMoveHandler interface. The caller owns
 * them; GetMoveCallbackData, for example, deletes its handler when it is destroyed.
 */
#include "dicom/retrieve/GetMoveHandlersFactory.h"

#include "dicom/retrieve/CGetHandler.h"
#include "dicom/retrieve/CMoveHandler.h"

IGetMoveHandler* GetMoveHandlersFactory::createCGetHandler(T_ASC_Association* association,
                                                           unsigned char presentationContextId,
                                                           const AETitle* requester)
{
    return new CGetHandler(association, presentationContextId, requester);
}

IGetMoveHandler* GetMoveHandlersFactory::createCMoveHandler(const AETitle* destination, const AETitle* source,
                                                            int moveOriginatorMessageId)
{
    return new CMoveHandler(destination, source, moveOriginatorMessageId);
}
