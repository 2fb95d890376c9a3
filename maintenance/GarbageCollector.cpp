#include "maintenance/GarbageCollector.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomStorageDevice.h"
#include "maintenance/CommitCompressedFileCommand.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QVector>

namespace {

// The folders that emptied directories are removed up to, never beyond:
// the storage devices' roots and the temporary folder.
QStringList removalRoots()
{
    QStringList roots;
    QVector<DicomStorageDevice*> devices;
    DAOFacade::getStorageDevices(devices);
    for (DicomStorageDevice* device : devices)
        roots << device->getStoragePath();
    qDeleteAll(devices);
    roots << ServicesSettings::instance()->tmpFolder();
    return roots;
}

// An empty folder goes with its parents left empty up to its root; a root
// itself stays, and a folder under no root goes alone.
bool removeEmptyDir(const QString& path, const QStringList& roots)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
        if (clean == QDir::cleanPath(QDir(root).absolutePath()))
            return false;
        if (DiskUtils::isPathUnder(clean, root))
            return DiskUtils::removeDirUpTo(clean, root);
    }
    return QDir().rmdir(clean);
}

} // namespace

void GarbageCollector::deleteUnremovedItems()
{
    LOG_DEBUG(LogRanks::serverCore, -1) << "Garbage Collector: delete unremoved items";
    QElapsedTimer timer;
    timer.start();

    QHash<int, QString> paths;
    DAOFacade::getAllUnremovedPaths(paths);
    QStringList roots;
    bool rootsRead = false;
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QFileInfo info(it.value());
        bool gone = false;
        const QString original = CommitCompressedFileCommand::originalOfBackup(it.value());
        if (!original.isEmpty() && CommitCompressedFileCommand::isBackupInUse(it.value()))
            continue;
        if (!original.isEmpty() && info.exists() && !QFileInfo::exists(original)) {
            // A compression stopped after its backup was made and before the
            // new file took the stored name: the backup is the stored file.
            gone = DiskUtils::moveFile(it.value(), original);
            LOG_WARN(LogRanks::serverCore, -1) << "Garbage Collector: restored " << original << " from its backup";
        } else if (!info.exists() && !info.isSymLink()) {
            gone = true;
        } else if (info.isDir() && !info.isSymLink()) {
            if (!rootsRead) {
                roots = removalRoots();
                rootsRead = true;
            }
            gone = removeEmptyDir(it.value(), roots);
        } else {
            gone = DiskUtils::removeFile(it.value());
        }
        if (gone)
            DAOFacade::removeUnremovedPath(it.key());
    }
    LOG_TRACE(LogRanks::root, -1) << "Garbage Collector work time: " << timer.elapsed();
}
