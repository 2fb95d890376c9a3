#include "core/FileDescriptors.h"

#include "core/SteadyClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <sys/resource.h>

namespace FileDescriptors {

namespace {

constexpr quint64 smallestReserve = 64;
constexpr quint64 largestReserve = 1024;
constexpr qint64 recountIntervalMs = 50;

std::mutex budgetMutex;
// Guarded by budgetMutex: the last count, when it was taken, and the
// descriptors granted since.
qint64 countedAtMs = -1;
quint64 counted = 0;
quint64 grantedSince = 0;
int openAtFirstShare = -1;

quint64 reserveOf(quint64 files) { return std::clamp(files / 4, smallestReserve, largestReserve); }

} // namespace

LimitChange raiseToHardLimit()
{
    LimitChange change;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
        change.failure = QString::fromLocal8Bit(strerror(errno));
        return change;
    }
    change.before = files.rlim_cur;
    change.after = files.rlim_cur;
    if (files.rlim_cur == files.rlim_max)
        return change;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
        change.failure = QString::fromLocal8Bit(strerror(errno));
        return change;
    }
    change.after = files.rlim_cur;
    return change;
}

quint64 limit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return quint64(1) << 20;
    return files.rlim_cur;
}

int openCount()
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(directory);
    // The directory's own descriptor was one of them.
    return count - 1;
}

int listenerShare()
{
    const quint64 files = limit();
    std::lock_guard<std::mutex> lock(budgetMutex);
    // What the process held when the first listener asked (its database
    // connections, logs, thread loops) is not the listeners' to share.
    if (openAtFirstShare < 0)
        openAtFirstShare = std::max(0, openCount());
    const quint64 taken = reserveOf(files) + quint64(openAtFirstShare);
    const quint64 share = (files - std::min(files, taken)) / listenerCount;
    return int(std::clamp<quint64>(share, 8, quint64(1) << 30));
}

bool haveHeadroom(int heldByListener)
{
    const quint64 files = limit();
    const quint64 reserve = reserveOf(files);
    std::lock_guard<std::mutex> lock(budgetMutex);
    const qint64 now = SteadyClock::milliseconds();
    // Counted afresh also after a quarter of the reserve has been granted:
    // what a granted connection opens later (a thread's event loop, a
    // database connection) is not in the estimate.
    if (countedAtMs < 0 || now - countedAtMs >= recountIntervalMs || grantedSince >= reserve / 4) {
        const int open = openCount();
        // Not even the count could open its directory: nothing is left.
        if (open < 0)
            return false;
        counted = static_cast<quint64>(open);
        countedAtMs = now;
        grantedSince = 0;
    }
    const bool fewHeld = heldByListener >= 0 && quint64(heldByListener) < reserve / 4;
    if (counted + grantedSince + (fewHeld ? reserve / 4 : reserve) >= files)
        return false;
    ++grantedSince;
    return true;
}

} // namespace FileDescriptors
