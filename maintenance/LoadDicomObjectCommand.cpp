#include "maintenance/LoadDicomObjectCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QSharedPointer>

namespace {

CommandResult fail(PipelineContext* context, MaintenanceTaskContextData& record)
{
    record.status = Statuses::Failed;
    context->setContextData(record);
    return CommandResult::Failed;
}

} // namespace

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
    {
        DcmQIODeviceInputStream stream(file);
        fileFormat.transferInit();
        const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
        fileFormat.transferEnd();
        if (condition.bad()) {
            LOG_WARN(LogRanks::dicomCore, -1) << " LoadDicomObjectCommand: Can't read file " << path
                                              << " Error: " << condition.text();
            return fail(context, record);
        }
    }

    record.dataset = *fileFormat.getDataset();
    record.transferSyntax = record.dataset.getCurrentXfer();
    if (record.dataset.isEmpty(true)) {
        LOG_WARN(LogRanks::dicomCore, -1) << " LoadDicomObjectCommand: Can't get dataset from file " << path;
        return fail(context, record);
    }
    context->setContextData(record);
    return CommandResult();
}
