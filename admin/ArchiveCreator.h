#pragma once

#include <QString>
#include <QStringList>

// Packs files into one ZIP archive (deflate level 1), each under its bare
// file name.
class ArchiveCreator
{
public:
    // True when the archive holds every listed file that could be read; on
    // false no archive is left at the path.
    static bool createArchive(const QString& archivePath, const QStringList& fileNames, QString baseDir);
};
