#pragma once

#include "core/AETitle.h"

struct T_ASC_Association;
class IGetMoveHandler;

// Where retrieve handlers come from; the caller owns what it gets.
namespace GetMoveHandlersFactory {

// Sends on the requesting association, over the contexts of the C-GET.
IGetMoveHandler* createCGetHandler(T_ASC_Association* association, unsigned char presentationContextId,
                                   const AETitle* requester);
// Sends to the destination; a null source sends no move originator.
IGetMoveHandler* createCMoveHandler(const AETitle* destination, const AETitle* source, int moveOriginatorMessageId);

} // namespace GetMoveHandlersFactory
