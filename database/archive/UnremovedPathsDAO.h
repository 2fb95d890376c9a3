#pragma once

#include <QHash>
#include <QString>

// Rows of DICOM_UNREMOVED_PATHS: files and folders whose deletion failed and
// that the garbage collector retries.
class UnremovedPathsDAO
{
public:
    // The row names this process as its owner.
    static bool insert(const QString& path, int& id);
    // Enters every row into `paths` (ID to path) but those whose owner is
    // another process that is still running; other entries stay.
    static bool getAll(QHash<int, QString>& paths);
    static bool remove(int id);
};
