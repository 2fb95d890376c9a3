#pragma once

#include "core/pipeline/Command.h"

#include <QString>

// Puts the converted file in the place of the stored one and rewrites the
// instance row. The stored path holds a complete file at every moment: the
// original is kept under a fresh backup name beside it until the row is
// written, and put back over the new file when the row cannot be written,
// so file and row always agree.
class CommitCompressedFileCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;

    // A fresh backup name beside the stored file.
    static QString backupPathFor(const QString& fullPath);
    // The stored file a backup name belongs to; empty when `path` is no
    // backup name.
    static QString originalOfBackup(const QString& path);
    // True while a compression in this process holds the backup.
    static bool isBackupInUse(const QString& path);
};
