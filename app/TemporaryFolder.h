#pragma once

#include <QString>
#include <QStringList>

// Start-up's preparation of the folder for files in transit. Start-up
// deletes whatever an earlier run left there, as root on most installations,
// so the folder must be one of the server's own before anything in it goes:
// the default one, which lies in the temporary directory that every local
// user can write to, must be a private folder of the server's user; no
// temporary folder may be a symbolic link, a system or top-level folder, or
// share files with a storage folder or the log folder.
class TemporaryFolder
{
public:
    enum class Outcome {
        Emptied,      // ready, and nothing is left in it
        NotEmptied,   // ready, but some entries could not be deleted
        Refused,      // not the server's own: nothing was deleted
    };

    // `storageRoots` are the storage folders of the archive, `logFolders`
    // the configured and the running log folder. `reason` tells why a
    // folder was refused or not emptied.
    static Outcome prepare(const QString& folder, bool isDefault, const QStringList& storageRoots,
                           const QStringList& logFolders, QString& reason);
};
