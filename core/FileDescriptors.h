#pragma once

#include <QString>

// The process's budget of file descriptors. Listeners ask before they keep a
// connection, so that descriptors stay in reserve for what every part of the
// server needs to go on (event loops of new threads, database connections,
// files being stored): when the reserve is reached, new connections are
// refused instead.
namespace FileDescriptors {

struct LimitChange
{
    quint64 before = 0;
    quint64 after = 0;
    // Empty unless the limit could not be raised.
    QString failure;
};

// Raises the soft limit on open files to the hard limit. Called once at
// start, before any thread runs.
LimitChange raiseToHardLimit();

// The soft limit on open files now.
quint64 limit();

// Descriptors open in this process, or -1 when they cannot be counted
// (counting itself needs a descriptor).
int openCount();

// The most listening ports one process runs: the administration and the
// DICOMweb port, five DICOM ports and an MLLP port.
constexpr int listenerCount = 8;

// The connections one listener may hold: an equal share of the limit less
// the reserve, so that the caps of all listeners together stay below it and
// a flood on every port at once still leaves the reserve. Read at start,
// after the limit has been raised.
int listenerShare();

// Whether one more long-lived descriptor leaves the reserve untouched. The
// reserve is a quarter of the limit, between 64 and 1024 descriptors. The
// count is taken afresh every 50 ms and after a quarter of the reserve has
// been granted; in between, each call that answered true counts as one more
// open descriptor. Safe from any thread.
//
// `heldByListener`: the connections the asking listener holds. A listener
// that holds fewer than a quarter of the reserve may use the reserve down to
// its last quarter, so that a flood on one port, which takes descriptors up
// to the reserve, never refuses the peers of another.
bool haveHeadroom(int heldByListener = -1);

} // namespace FileDescriptors
