#pragma once

#include <QString>
#include <QtGlobal>

// File-system helpers shared by the start-up, the storage path builders, the
// store pipelines, the free-space checker and the maintenance tasks.
class DiskUtils
{
public:
    // Free space available to unprivileged users, in units of 1048576 bytes; 0 on failure.
    static quint64 getFreeDiskSpaceInMegaBytes(const QString& path);
    // Moves source onto target. An existing target is replaced only once the
    // new file is in place (rename over it, or copy to a temporary name in the
    // target's folder and rename), so a failed move never loses the target.
    // A copy is flushed before it replaces the target; a renamed file's data
    // is its caller's to flush (see DurableFiles).
    static bool moveFile(const QString& source, const QString& target);
    // Moves source onto target only while no file is there: a file that
    // another process placed at target meanwhile is never replaced. False
    // with `existed` set when target was taken; false alone on other failures.
    static bool moveFileUnlessTaken(const QString& source, const QString& target, bool& existed);
    // Deletes everything inside the folder, nested folders included; the
    // folder itself stays. Symbolic links are never followed: a link inside
    // is deleted as a link, and a folder that is itself a link is refused.
    // Stops at the first entry that cannot go. A missing folder is empty.
    static bool clearDir(const QString& path);
    // Removes the folder if empty, then each parent left empty, but never
    // climbs to or above `root`: the root itself stays.
    static bool removeDirUpTo(const QString& path, const QString& root);
    // Makes `path` a folder that only this process's user can enter: creates
    // it with mode 0700, or accepts an existing one only when it is a real
    // folder (not a symbolic link) owned by this user, whose rights are then
    // narrowed to 0700. On false, `error` says why.
    static bool makePrivateDir(const QString& path, QString& error);
    static bool removeFile(const QString& path);
    // Makes a text safe as a file-name component: replaces the characters of
    // the replacement table (":", " ", "<", ">", "?", "*", "|", '"').
    static QString replaceInvalidCharacters(const QString& text);
    // Stricter form for one path component built from outside values: also
    // replaces "/", "\\" and control characters, and neutralises "." and "..".
    // Valid IDs and UIDs come back unchanged.
    static QString safePathComponent(const QString& text);
    // True when `path`, made absolute and clean, lies inside `root`.
    static bool isPathUnder(const QString& path, const QString& root);
};
