#include "maintenance/CommitCompressedFileCommand.h"

#include "core/DiskUtils.h"
#include "core/DurableFiles.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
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

// The backups that a running compression holds; the garbage collector
// leaves them alone.
QMutex g_inUseLock;
QSet<QString> g_inUse;

// A backup is announced in DICOM_UNREMOVED_PATHS before it exists, so that
// one left behind by a killed process is found and removed at the next start.
// The row goes with the backup.
class BackupJournal
{
public:
    explicit BackupJournal(const QString& backupPath) : m_path(backupPath)
    {
        {
            QMutexLocker lock(&g_inUseLock);
            g_inUse.insert(m_path);
        }
        m_recorded = UnremovedPathsDAO::insert(m_path, m_id);
    }
    ~BackupJournal()
    {
        if (m_recorded && !QFile::exists(m_path))
            UnremovedPathsDAO::remove(m_id);
        QMutexLocker lock(&g_inUseLock);
        g_inUse.remove(m_path);
    }
    bool recorded() const { return m_recorded; }

private:
    QString m_path;
    int m_id = 0;
    bool m_recorded = false;
};

// A backup that cannot be removed now keeps its journal row: the garbage
// collector retries it.
void removeBackup(const QString& backupPath)
{
    if (QFile::remove(backupPath) || !QFile::exists(backupPath))
        return;
    LOG_DEBUG(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: removing backup file " << backupPath
                                        << " failed";
}

} // namespace

bool CommitCompressedFileCommand::isBackupInUse(const QString& path)
{
    QMutexLocker lock(&g_inUseLock);
    return g_inUse.contains(path);
}

QString CommitCompressedFileCommand::originalOfBackup(const QString& path)
{
    static const QLatin1String suffix(".bak.bak");
    // "<original>.<uuid>.bak.bak", the UUID without braces (36 characters).
    const int uuidLength = 36;
    if (!path.endsWith(suffix) || path.size() <= suffix.size() + uuidLength + 1)
        return QString();
    const int dot = path.size() - suffix.size() - uuidLength - 1;
    if (path.at(dot) != QLatin1Char('.') || QUuid(path.mid(dot + 1, uuidLength)).isNull())
        return QString();
    return path.left(dot);
}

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
    BackupJournal journal(backupPath);
    if (!journal.recorded()) {
        LOG_WARN(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: the backup of " << fullPath
                                           << " cannot be recorded; the object is left as it is";
        return CommandResult::Failed;
    }

    if (!keepBackup(fullPath, backupPath)) {
        LOG_WARN(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: updating dicom object " << fullPath
                                           << " failed";
        QFile::remove(backupPath);
        return CommandResult::Failed;
    }
    // Replaces the stored file in one step (or by a copy beside it and a
    // rename when the temporary folder is on another file system). The new
    // data is on the disk before it takes the original's place, and the new
    // entry before the row describes it.
    if (!DurableFiles::flushData(record.tempFilePath) || !DiskUtils::moveFile(record.tempFilePath, fullPath)) {
        LOG_WARN(LogRanks::serverCore, -1) << "CommitCompressedFileCommand: updating dicom object " << fullPath
                                           << " failed";
        removeBackup(backupPath);
        return CommandResult::Failed;
    }
    if (!DurableFiles::flushFolder(QFileInfo(fullPath).absolutePath()) || !DAOFacade::updateObject(*record.dicomObject)) {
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
