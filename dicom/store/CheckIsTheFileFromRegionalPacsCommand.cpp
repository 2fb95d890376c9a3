/*
 * Hands a received instance over to a waiting upstream retrieve instead of archiving it, when the
 * retrieve registry has requested its SOP Instance UID and the received file is still on disk.
 */
#include "dicom/store/CheckIsTheFileFromRegionalPacsCommand.h"

#include "core/Log.h"
#include "dicom/store/RegionalPacsCMoveRequests.h"
#include "dicom/store/StoreCommandSupport.h"

#include <QFileInfo>

CommandResult CheckIsTheFileFromRegionalPacsCommand::execute(PipelineContext* context) const
{
    StoreDicomFileContextData record;
    // The run fails when the store record cannot be read or holds no DICOM object.
    if (!readStoreRecord(context, record) || !record.dicomObject)
        return CommandResult::Failed;
    const QString sopUid = record.dicomObject->getSopInstanceUid();
    RegionalPacsCMoveRequests* requests = RegionalPacsCMoveRequests::getInstance();
    // Otherwise a default result is returned, not Handled.
    if (!QFileInfo::exists(record.filePath) || !requests->isRequested(sopUid))
        return CommandResult();

    Log::debug(QStringLiteral(" CheckIsTheFileFromRegionalPacsCommand: the object ") + sopUid
                   + QStringLiteral(" is retrieved by C-Move command"),
               LogRanks::storeService);
    // The waiting retrieve sends the file on and removes it when it ends.
    requests->updatePath(sopUid, record.filePath);
    // Handled: this instance goes no further into archiving.
    return CommandResult::Handled;
}
