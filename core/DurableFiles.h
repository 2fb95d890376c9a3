#pragma once

#include <QString>

// What a file the archive acknowledges needs to survive a power loss: its
// data and every folder entry that leads to it must be on the disk, not only
// in the page cache, before the index row that names it is committed (or
// before it takes the place of a file that a row names). Every writer of
// archived files (the store pipeline, the compression that replaces a stored
// file) flushes through here.
//
// Only a throw-away server may do without: QUARVINE_FILE_FLUSH=off in its
// environment (the tests' fast mode sets it) turns the flushes into no-ops.
// Any other value, or none, keeps them.
class DurableFiles
{
public:
    // False only when the environment turned the flushes off.
    static bool flushing();
    // fdatasync(2) of the file: its data, and its size and blocks, so that
    // it reads back whole. False, after logging, on failure.
    static bool flushData(const QString& path);
    // Starts writing the open file's data to the disk without waiting, so
    // that the flush before the commit finds less to do: called as soon as
    // a received file is complete, it overlaps the write with the steps
    // between. Nothing is promised until flushData.
    static void startWriteback(int fd);
    // fsync(2) of a folder: the entries made, renamed or removed in it.
    static bool flushFolder(const QString& path);
    // Makes `folder` and each missing parent, and flushes the parent of each
    // folder made, so that the path is on the disk as far as `folder`; the
    // entries made in `folder` itself are its caller's to flush. A folder
    // this process already made is never reported as existing before that
    // flush is done, so a store that goes by another's new folder cannot
    // answer before the folder's entry is durable. False, after logging,
    // when a folder cannot be made or flushed.
    static bool makeFolders(const QString& folder);
};
