#pragma once

#include <QtGlobal>

#include <chrono>

// The monotonic clock of waits, ages and arrival times, as plain numbers
// that areas can hand to one another (an HTTP request's arrival, compared
// in the database area with when a count began).
namespace SteadyClock {

inline qint64 milliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline qint64 nanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace SteadyClock
