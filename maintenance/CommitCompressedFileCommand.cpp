#include "maintenance/CommitCompressedFileCommand.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <QFile>
#include <QUuid>

#include <unistd.h>

namespace {

// A second name for the stored file (a hard link, or a copy where the file
// system has none); the stored path itself is not touched.
bool keepBackup(const QString& fullPath, const QString& backupPath)
{
    if (::link(QFile::encodeName(fullPath).constData(), QFile::encodeName(backupPath).constData()) == 0)
        return true;
    return QFile::copy(fullPath, backupPath);
}

void removeBackup(const QString& backupPath)
{
    if (QFile::remove(backupPath) || !QFile::exists(backupPath))
        return;
    LOG_DEBUG(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: removing backup file " << backupPath
                                        << " failed";
    int id = 0;
    UnremovedPathsDAO::insert(backupPath, id);
}

} // namespace

QString CommitCompressedFileCommand::backupPathFor(const QString& fullPath)
{
    return fullPath + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces)
           + QStringLiteral(".bak.bak");
}

CommandResult CommitCompressedFileCommand::execute(PipelineContext* context) const
{
    const MaintenanceTaskContextData record = MaintenanceTaskContextData::from(context);
    if (!record.dicomObject || record.tempFilePath.isEmpty())
        return CommandResult::Failed;
    const QString fullPath = record.dicomObject->getFullPath();
    if (fullPath.isEmpty())
        return CommandResult::Failed;
    const QString backupPath = backupPathFor(fullPath);

    if (!keepBackup(fullPath, backupPath)) {
        LOG_WARN(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: updating dicom object " << fullPath
                                           << " failed";
        QFile::remove(backupPath);
        return CommandResult::Failed;
    }
    // Replaces the stored file in one step (or by a copy beside it and a
    // rename when the temporary folder is on another file system).
    if (!DiskUtils::moveFile(record.tempFilePath, fullPath)) {
        LOG_WARN(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: updating dicom object " << fullPath
                                           << " failed";
        removeBackup(backupPath);
        return CommandResult::Failed;
    }
    if (!DAOFacade::updateObject(*record.dicomObject)) {
        LOG_WARN(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: updating dicom object " << fullPath
                                           << " failed";
        // The row still describes the original: put it back over the new file.
        if (!DiskUtils::moveFile(backupPath, fullPath))
            LOG_ERROR(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: restoring original file " << fullPath
                                                << " failed";
        return CommandResult::Failed;
    }
    removeBackup(backupPath);
    return CommandResult();
}
