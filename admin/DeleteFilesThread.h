#pragma once

#include <QRunnable>
#include <QStringList>

// Deletes files on a thread of the global pool, so that a route can answer
// once the rows are gone. A file that cannot be deleted is recorded for the
// garbage collector of unremoved files.
class DeleteFilesThread : public QRunnable
{
public:
    // Folders the files leave empty are removed up to `root`, which stays
    // (a storage root may be a mount point or hold other files).
    DeleteFilesThread(QStringList files, QString root);
    // Removes the folder itself when it is empty (a private temporary folder).
    explicit DeleteFilesThread(QString directory);
    void run() override;

private:
    const QStringList m_files;
    const QString m_directory;
    const bool m_removeDirectory;
};
