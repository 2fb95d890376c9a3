#include "admin/LoginThrottle.h"

#include <algorithm>

namespace {
constexpr qint64 WindowMs = qint64(LoginThrottle::WindowSeconds) * 1000;
constexpr qint64 BlockMs = qint64(LoginThrottle::BlockSeconds) * 1000;
// The table is swept of addresses with nothing left to remember once it
// holds this many.
constexpr int SweepAt = 1024;
} // namespace

LoginThrottle* LoginThrottle::getInstance()
{
    static LoginThrottle throttle;
    return &throttle;
}

LoginThrottle::LoginThrottle() { m_clock.start(); }

int LoginThrottle::secondsBlocked(const QString& clientAddress)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_addresses.constFind(clientAddress);
    if (it == m_addresses.constEnd())
        return 0;
    const qint64 left = it.value().blockedUntil - m_clock.elapsed();
    return left > 0 ? int((left + 999) / 1000) : 0;
}

void LoginThrottle::recordFailure(const QString& clientAddress)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock.elapsed();
    if (m_addresses.size() >= SweepAt)
        forgetStale(now);
    Attempts& attempts = m_addresses[clientAddress];
    attempts.failures.erase(std::remove_if(attempts.failures.begin(), attempts.failures.end(),
                                           [now](qint64 at) { return now - at >= WindowMs; }),
                            attempts.failures.end());
    attempts.failures.append(now);
    if (attempts.failures.size() >= MaxFailures) {
        attempts.blockedUntil = now + BlockMs;
        attempts.failures.clear();
    }
}

void LoginThrottle::recordSuccess(const QString& clientAddress)
{
    QMutexLocker locker(&m_mutex);
    m_addresses.remove(clientAddress);
}

void LoginThrottle::forgetStale(qint64 now)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        const Attempts& attempts = it.value();
        const bool recent = std::any_of(attempts.failures.cbegin(), attempts.failures.cend(),
                                        [now](qint64 at) { return now - at < WindowMs; });
        it = recent || attempts.blockedUntil > now ? std::next(it) : m_addresses.erase(it);
    }
}
