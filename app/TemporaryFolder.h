#pragma once

#include <QString>
#include <QStringList>

// Start-up's preparation of the folder for files in transit. Several
// server processes may share the folder (and the database): each keeps its
// files in a subfolder of its own, named "process-<random>", which holds a
// lock file that the process keeps locked (flock) while it runs. Start-up
// deletes the subfolders whose lock nobody holds any more (left by processes
// that ended) and claims a new one; nothing else in the folder is touched,
// so a folder the server did not make is never emptied. As that deletion
// runs as root on most installations, the folder must be one of the server's
// own first: the default one, which lies in the temporary directory that
// every local user can write to, must be a private folder of the server's
// user; no temporary folder may be a symbolic link, a system or top-level
// folder, or share files with a storage folder or the log folder.
class TemporaryFolder
{
public:
    enum class Outcome {
        Emptied,      // ready: a subfolder claimed, none of an ended process left
        NotEmptied,   // ready, but some entries of an ended process could not be deleted
        Refused,      // not the server's own: nothing was deleted, no subfolder claimed
    };

    // `storageRoots` are the storage folders of the archive, `logFolders`
    // the configured and the running log folder. `reason` tells why a
    // folder was refused or not emptied; `subfolder` receives the name of
    // the subfolder claimed for this process (its lock stays held until the
    // process ends).
    static Outcome prepare(const QString& folder, bool isDefault, const QStringList& storageRoots,
                           const QStringList& logFolders, QString& reason, QString& subfolder);
    // The name of the lock file in a process's subfolder.
    static QString lockFileName();
};
