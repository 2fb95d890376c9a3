/*
 * Closes the registries of upload, archive and receiver contexts, in that order, through each
 * ContextManager's closeInstance.
 */
#include "transfer/TransferSessions.h"

#include "transfer/ArchiveContext.h"
#include "transfer/ContextManager.h"
#include "transfer/ReceiverContext.h"
#include "transfer/UploadContext.h"

void TransferSessions::closeAll()
{
    ContextManager<UploadContext>::closeInstance();
    ContextManager<ArchiveContext>::closeInstance();
    ContextManager<ReceiverContext>::closeInstance();
}
