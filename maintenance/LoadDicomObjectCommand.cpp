/*
 * Loads the DICOM file behind a pipeline record. execute() takes the record from the context,
 * opens the object's file and parses it through readFile(), then stores the data set and its
 * transfer syntax back into the context. Any failure marks the record Failed, stores it and
 * answers Failed.
 */
#include "maintenance/LoadDicomObjectCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QSharedPointer>

namespace {

// The Failed status is written into the context before returning, so the task that reads the final
// record sees it.
CommandResult fail(PipelineContext* context, MaintenanceTaskContextData& record)
{
    record.status = Statuses::Failed;
    context->setContextData(record);
    return CommandResult::Failed;
}

} // namespace

OFCondition LoadDicomObjectCommand::readFile(const QSharedPointer<QIODevice>& file, DcmFileFormat& fileFormat,
                                             const DcmTagKey& stopTag)
{
    DcmQIODeviceInputStream stream(file);
    // readUntilTag runs between transferInit() and transferEnd(), which set up and close the
    // format object's read state.
    fileFormat.transferInit();
    // EXS_Unknown lets DCMTK detect the syntax from the file itself, and EGL_noChange keeps group
    // lengths as they were read.
    const OFCondition condition = fileFormat.readUntilTag(stream, EXS_Unknown, EGL_noChange, 4096, stopTag);
    fileFormat.transferEnd();
    return condition;
}

CommandResult LoadDicomObjectCommand::execute(PipelineContext* context) const
{
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject) {
        LOG_WARN(LogRanks::dicomCore, -1) << "LoadDicomObjectCommand: Dicom object is null";
        return fail(context, record);
    }

    const QString path = record.dicomObject->getFullPath();
    QSharedPointer<QFile> file(new QFile(path));
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        LOG_WARN(LogRanks::dicomCore, -1) << " LoadDicomObjectCommand: Can't open file " << path
                                          << " Error: " << file->errorString();
        return fail(context, record);
    }

    DcmFileFormat fileFormat;
    const OFCondition condition = readFile(file, fileFormat);
    if (condition.bad()) {
        LOG_WARN(LogRanks::dicomCore, -1) << " LoadDicomObjectCommand: Can't read file " << path
                                          << " Error: " << condition.text();
        return fail(context, record);
    }

    // The data set is copied into the record, so it outlives fileFormat. A file that parses but
    // yields an empty data set still counts as a failure.
    record.dataset = *fileFormat.getDataset();
    record.transferSyntax = record.dataset.getCurrentXfer();
    if (record.dataset.isEmpty(true)) {
        LOG_WARN(LogRanks::dicomCore, -1) << " LoadDicomObjectCommand: Can't get dataset from file " << path;
        return fail(context, record);
    }
    context->setContextData(record);
    return CommandResult();
}
