#include "dicom/store/SaveFileToStorageCommand.h"

#include "core/DiskUtils.h"
#include "core/DurableFiles.h"
#include "core/Log.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicom/store/LoadIncomingDicomObjectCommand.h"
#include "dicom/store/StorageUtils.h"
#include "dicom/store/StoreCommandSupport.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString& text)
{
    Log::trace(QStringLiteral(" SaveFileToStorageCommand: ") + text, LogRanks::storeService);
}

void warn(const QString& text)
{
    Log::warning(QStringLiteral(" SaveFileToStorageCommand: ") + text, LogRanks::storeService);
}

bool isArchived(const DicomObject& object)
{
    const Series* series = object.getSeries();
    return object.getDatabaseId() != -1 && series && series->getDatabaseId() != -1 && series->getStudy()
           && series->getStudy()->getDatabaseId() != -1;
}

// A second name for the file at `path`, in its folder, so that the file can
// be put back if the run fails after something else took its place. A hard
// link costs nothing; a copy serves where links are not supported.
QString keepAside(const QString& path)
{
    const QString aside = QFileInfo(path).absoluteDir().absoluteFilePath(
        QStringLiteral(".replaced-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0
        || QFile::copy(path, aside))
        return aside;
    return QString();
}

// Puts the archived file that the received one replaced back at the stored
// path: rename(2) does it in one step. False, after logging, when it cannot.
bool putReplacedFileBack(const StoreDicomFileContextData& record)
{
    if (::rename(QFile::encodeName(record.replacedFileBackup).constData(),
                 QFile::encodeName(record.storedPath).constData())
        == 0)
        return true;
    warn(QStringLiteral("cannot put the archived file back to ") + record.storedPath + QStringLiteral("; it stays at ")
         + record.replacedFileBackup);
    return false;
}

} // namespace

CommandResult SaveFileToStorageCommand::execute(PipelineContext* context) const
{
    CommandResult result = place(context);
    StoreDicomFileContextData record;
    if (result.isFailed() && readStoreRecord(context, record) && record.recentSeries) {
        // The device this thread knew for the series may be gone: the
        // look-up decides, and only its run can fail.
        const CommandResult lookedUp = LoadIncomingDicomObjectCommand().lookUpAgain(context);
        if (lookedUp.isFailed() || lookedUp.isHandled())
            return lookedUp;
        result = place(context);
    }
    if (result.isFailed() || result.isHandled() || !readStoreRecord(context, record))
        return result;
    // The row that names the file is committed next, and the peer is
    // answered after it: the file's data and its entry in the folder go to
    // the disk first (the folders above were flushed as they were made). A
    // file that took a new name is flushed only now, so that one journal
    // commit carries both its data and the rename; until the row is
    // committed nothing names it. A failure here leaves the file to the
    // rollback, like any failure after the move.
    if (!DurableFiles::flushData(record.storedPath)
        || !DurableFiles::flushFolder(QFileInfo(record.storedPath).absolutePath())) {
        warn(QStringLiteral("the file ") + record.storedPath + QStringLiteral(" cannot be flushed to the disk"));
        return CommandResult::Failed;
    }
    return result;
}

CommandResult SaveFileToStorageCommand::place(PipelineContext* context) const
{
    const bool overwrite = ArchivingAndStorageSettings::instance()->overwriteImg();
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record) || !record.dicomObject)
        return CommandResult::Failed;
    DicomObject& object = *record.dicomObject;

    if (!isArchived(object)) {
        // A run for a series this thread knows keeps the device that the
        // series' last instance went to; the insert of the row checks that
        // the device still qualifies.
        if (!record.recentSeries) {
            DicomStorageDevice* device =
                record.archiveLookedUp ? StorageUtils::chooseStorageDevice(record.enabledDevices, record.fileSizeMb())
                                       : StorageUtils::getAppropriateStorageDevice(record.fileSizeMb());
            if (!device) {
                warn(QStringLiteral("There are no appropriate devices to save file"));
                return CommandResult::Failed;
            }
            object.setStorageDevice(device);
        }
    } else if (!overwrite) {
        trace(QStringLiteral("the file already exists"));
        removeOrLeaveForCollector(record.filePath);
        return CommandResult::Handled;
    } else {
        trace(QStringLiteral("the file exists and will be overwritten"));
    }

    const QString fullPath = object.getFullPath();
    if (fullPath.isEmpty()) {
        warn(QStringLiteral("can not generate file path"));
        return CommandResult::Failed;
    }
    trace(QStringLiteral("full path is ") + fullPath);

    // Only the folders below the storage root are made here. A root that has
    // gone (an unmounted disk, a deleted folder) is not made again: the file
    // would land on whatever file system holds that path now.
    const QString root = object.getStorageDevice()->getStoragePath();
    if (!QFileInfo(root).isDir()) {
        warn(QStringLiteral("the storage directory ") + root + QStringLiteral(" does not exist"));
        return CommandResult::Failed;
    }
    const QString folder = QFileInfo(fullPath).absolutePath();
    if (!DurableFiles::makeFolders(folder)) {
        warn(QStringLiteral("Creating the folder ") + folder + QStringLiteral(" failed"));
        return CommandResult::Failed;
    }

    // The received file's identity, read before it moves: a rename keeps
    // it, and another process may put its own file at the path at any
    // moment after ours arrives there, so what the path holds after the
    // move may already be that file.
    struct stat received {};
    const bool identified = ::stat(QFile::encodeName(record.filePath).constData(), &received) == 0;
    // Another process storing the same instance may place its file at the
    // same path between the look and the move: a path found empty is taken
    // only while it still is, else that file is set aside like any other, so
    // that whichever row is committed keeps a file.
    bool taken = QFileInfo::exists(fullPath);
    if (!taken && !DiskUtils::moveFileUnlessTaken(record.filePath, fullPath, taken) && !taken) {
        warn(QStringLiteral("Saving file to ") + fullPath + QStringLiteral(" failed"));
        return CommandResult::Failed;
    }
    if (taken) {
        // A row may name the file there: the new data is on the disk before
        // it takes that file's place.
        if (!DurableFiles::flushData(record.filePath)) {
            warn(QStringLiteral("Saving file to ") + fullPath + QStringLiteral(" failed: the file cannot be flushed"));
            return CommandResult::Failed;
        }
        record.replacedFileBackup = keepAside(fullPath);
        if (record.replacedFileBackup.isEmpty()) {
            warn(QStringLiteral("Saving file to ") + fullPath
                 + QStringLiteral(" failed: the file there cannot be kept until the new one is recorded"));
            return CommandResult::Failed;
        }
    }
    if (taken && !DiskUtils::moveFile(record.filePath, fullPath)) {
        warn(QStringLiteral("Saving file to ") + fullPath + QStringLiteral(" failed"));
        QFile::remove(record.replacedFileBackup);
        return CommandResult::Failed;
    }
    record.storedPath = fullPath;
    struct stat placed {};
    if (::stat(QFile::encodeName(fullPath).constData(), &placed) == 0) {
        // Across file systems the move was a copy, a file of its own: then
        // only the path can say which it is.
        const bool renamed = identified && placed.st_dev == received.st_dev;
        record.storedDevice = renamed ? received.st_dev : placed.st_dev;
        record.storedInode = renamed ? received.st_ino : placed.st_ino;
    }
    context->setContextData(record);
    return CommandResult();
}

bool SaveFileToStorageCommand::storedFileIsOurs(const StoreDicomFileContextData& record)
{
    if (record.storedPath.isEmpty())
        return true;
    struct stat now {};
    return ::stat(QFile::encodeName(record.storedPath).constData(), &now) == 0 && now.st_dev == record.storedDevice
           && now.st_ino == record.storedInode;
}

bool SaveFileToStorageCommand::takeBack(StoreDicomFileContextData& record)
{
    if (record.storedPath.isEmpty())
        return true;
    if (!DiskUtils::moveFile(record.storedPath, record.filePath)) {
        warn(QStringLiteral("cannot take the file ") + record.storedPath + QStringLiteral(" back to ") + record.filePath);
        return false;
    }
    // The storage path stays named until the file it replaced is back, so
    // that the rollback can still put that file back.
    if (!record.replacedFileBackup.isEmpty() && !putReplacedFileBack(record))
        return false;
    record.storedPath.clear();
    record.replacedFileBackup.clear();
    return true;
}

void SaveFileToStorageCommand::rollback(PipelineContext* context) const
{
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record) || record.storedPath.isEmpty())
        return;
    if (!storedFileIsOurs(record)) {
        // Another process storing the same instance has put its file at the
        // path since (ours set aside, for it to remove), and a row of its
        // may name it: neither removing what is there nor putting an older
        // file back over it is ours to do. What we set aside in turn is an
        // older file of the path, as after a concurrent store.
        warn(QStringLiteral("the file at ") + record.storedPath
             + QStringLiteral(" is another run's now; it stays as it is"));
        if (!record.replacedFileBackup.isEmpty())
            removeOrLeaveForCollector(record.replacedFileBackup);
        return;
    }
    if (!record.replacedFileBackup.isEmpty()) {
        putReplacedFileBack(record);
        return;
    }
    removeOrLeaveForCollector(record.storedPath);
}
