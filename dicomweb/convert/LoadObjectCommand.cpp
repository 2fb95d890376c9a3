/*
 * Resolves the context object's stored path, opens the file read-only and parses it as a DICOM
 * file through a stream over the Qt device. It then puts the file format and the path back into
 * the context data for the representation change that follows. A missing object, an empty path, a
 * failed open or a failed parse ends as Failed. Each logged failure names the object's database
 * id.
 */
#include "dicomweb/convert/LoadObjectCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/DicomObject.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicomweb/convert/ConvertFileContextData.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

CommandResult LoadObjectCommand::execute(PipelineContext* context) const
{
    ConvertFileContextData data = context->getContextData().value<ConvertFileContextData>();
    if (!data.object)
        return CommandResult::Failed;
    data.filePath = data.object->getFullPath();
    QSharedPointer<QIODevice> file(new QFile(data.filePath));
    // An empty path is refused before any open is tried, and the failure log still names the
    // object by its id.
    if (data.filePath.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        LOG_WARN(LogRanks::serverCore, -1) << "LoadObjectCommand: error loading file: " << data.filePath
                                           << ", objectid = " << data.object->getDatabaseId();
        return CommandResult::Failed;
    }
    QSharedPointer<DcmFileFormat> fileFormat(new DcmFileFormat());
    // The stream shares the file, so it stays open while the file format
    // may still read long values from it.
    DcmQIODeviceInputStream stream(file);
    // transferInit and transferEnd bracket the read, so the toolkit's per-element read state
    // starts fresh for this parse.
    fileFormat->transferInit();
    // EXS_Unknown lets the toolkit detect the syntax itself. EGL_noChange keeps group length
    // elements as the file has them.
    const OFCondition condition = fileFormat->read(stream, EXS_Unknown, EGL_noChange, 4096);
    fileFormat->transferEnd();
    if (condition.bad()) {
        LOG_WARN(LogRanks::serverCore, -1) << "LoadObjectCommand: error loading file: " << data.filePath
                                           << ", objectid = " << data.object->getDatabaseId()
                                           << " . Error: " << condition.text();
        return CommandResult::Failed;
    }
    data.fileFormat = fileFormat;
    context->setContextData(data);
    return CommandResult();
}
