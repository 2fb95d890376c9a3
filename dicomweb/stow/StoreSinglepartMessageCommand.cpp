/*
 * Writes each part still in play to its own temporary file and records that path on the part. A
 * part that cannot be written is dropped as a 0x0110 failure. rollback deletes every path listed
 * by the record currently in the context.
 */
#include "dicomweb/stow/StoreSinglepartMessageCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "dicomweb/stow/StoreWadoFileContextData.h"
#include "dicomweb/stow/StowParts.h"

#include <QFile>

namespace {
constexpr unsigned short processingFailure = 0x0110;
}

CommandResult StoreSinglepartMessageCommand::execute(PipelineContext* context) const
{
    StoreWadoFileContextData record;
    if (!readStowRecord(context, record))
        return CommandResult::Failed;
    QVector<StoreWadoMessage> written;
    // Each part is a copy, so the path set below reaches the record only through the written list.
    for (StoreWadoMessage message : record.messages) {
        message.filePath = Stow::incomingFileOf(message.part);
        // An empty path from incomingFileOf means the part was not written.
        if (message.filePath.isEmpty()) {
            addFailedSop(record, message.dicomObject, processingFailure);
            record.statusCode = 202;
            continue;
        }
        written.append(message);
    }
    return keepRemaining(context, record, written,
                         QStringLiteral("StoreSinglepartMessageCommand: ")
                             + QStringLiteral("can't store any instance. ")
                             + QStringLiteral("Maybe in the storages doesn't have enough memory"));
}

void StoreSinglepartMessageCommand::rollback(PipelineContext* context) const
{
    StoreWadoFileContextData record;
    if (!readStowRecord(context, record))
        return;
    for (const StoreWadoMessage& message : record.messages) {
        // Paths that are empty or already gone, for example moved by a later step, are skipped.
        if (!message.filePath.isEmpty() && QFile::exists(message.filePath))
            QFile::remove(message.filePath);
    }
}
