/*
 * Writes the data set held in the task's context record to a new file in the services work folder,
 * using the record's transfer syntax, and stores that file's path back into the context. The data
 * set in the record is emptied afterwards, so later commands work from the file. Rollback reads
 * the stored path to delete the file. When deletion fails, rollback keeps the path in the
 * unremoved-paths table.
 */
#include "maintenance/WriteToTempFileCommand.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

QString WriteToTempFileCommand::temporaryFolder()
{
    // C++ initialises this static only once, even when first calls race on several threads, so
    // every caller sees the same folder.
    static const QString folder = ServicesSettings::instance()->workFolder();
    return folder;
}

CommandResult WriteToTempFileCommand::execute(PipelineContext* context) const
{
    const QString folder = temporaryFolder();
    // mkpath also creates missing parent folders; a failure stops the command before any file name
    // is made.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        LOG_WARN(LogRanks::serverCore, -1) << "WriteToTempFileCommand: error creating temporary folder. Compression failed";
        return CommandResult::Failed;
    }

    // record is a local object, so every change made below reaches the pipeline only through the
    // setContextData call at the end.
    MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject)
        return CommandResult::Failed;
    // A fresh name: never one taken from the data set, so no two runs (nor a
    // crafted UID) can meet on one file.
    const QString path = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Checked before any file is created, so a target syntax the data set cannot be written in
    // fails without leaving a file behind.
    if (!record.dataset.canWriteXfer(record.transferSyntax, EXS_Unknown)) {
        LOG_WARN(LogRanks::serverCore, -1) << "WriteToTempFileCommand: error converting dicom object "
                                           << record.dicomObject->getFullPath() << ". Can't write Xfer "
                                           << DcmXfer(record.transferSyntax).getXferName();
        return CommandResult::Failed;
    }

    DcmFileFormat fileFormat(&record.dataset, true);
    const OFCondition condition =
        fileFormat.saveFile(OFFilename(QFile::encodeName(path).constData()), record.transferSyntax,
                            EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat);
    if (condition.bad()) {
        LOG_WARN(LogRanks::serverCore, -1) << "WriteToTempFileCommand: error saving file " << path
                                           << ". Error text: " << condition.text();
        // The record does not name the file yet, so no rollback would find it.
        QFile::remove(path);
        return CommandResult::Failed;
    }

    // Emptied only after a successful save, releasing the converted data from memory; from here on
    // the file holds it, not the record's data set.
    record.dataset.clear();
    // Stored before the record goes back into the context, so a rollback after a later failure
    // finds the file.
    record.tempFilePath = path;
    context->setContextData(record);
    return CommandResult();
}

void WriteToTempFileCommand::rollback(PipelineContext* context) const
{
    const MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    const QString& path = record.tempFilePath;
    // Nothing more to do when no file was written, the file is already gone, or deletion succeeds;
    // only a failed deletion goes on.
    if (path.isEmpty() || !QFileInfo::exists(path) || QFile::remove(path))
        return;
    LOG_DEBUG(LogRanks::serverCore, -1) << "WriteToTempFileCommand: removing temporary file " << path << " failed";
    int id = 0;
    // The path is kept in the unremoved-paths table rather than only logged.
    UnremovedPathsDAO::insert(path, id);
}
