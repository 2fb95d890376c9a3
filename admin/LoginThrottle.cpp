/*
 * Keeps per-address and per-name records of login failures and decides, under one mutex, whether a
 * password check may run. admit() reads and updates both tables and counts the admitted check as
 * in flight, and finish() settles it: a success clears the address's failures, a failure is
 * recorded against both the address and the name. refuse() builds every refusal and counts it for
 * the log, and forgetStale() prunes both tables once either reaches SweepAt entries. The overloads
 * without a time read m_clock, which the constructor starts.
 */
#include "admin/LoginThrottle.h"

#include <algorithm>

namespace {
constexpr qint64 WindowMs = qint64(LoginThrottle::WindowSeconds) * 1000;
constexpr qint64 BlockMs = qint64(LoginThrottle::BlockSeconds) * 1000;
constexpr qint64 RefusalLogMs = qint64(LoginThrottle::RefusalLogSeconds) * 1000;
// The tables are swept of entries with nothing left to remember once one
// holds this many.
constexpr int SweepAt = 1024;

void dropOld(QVector<qint64>& failures, qint64 now)
{
    // A failure exactly WindowMs old is dropped: with the 60000 ms window, one recorded at 0 is
    // gone at now = 60000.
    failures.erase(std::remove_if(failures.begin(), failures.end(), [now](qint64 at) { return now - at >= WindowMs; }),
                   failures.end());
}

// Rounds up to whole seconds with a floor of 1: 1500 ms gives 2, and 1 ms or 0 ms gives 1, so a
// wait is never reported as 0.
int seconds(qint64 ms) { return int(qMax<qint64>(1, (ms + 999) / 1000)); }
} // namespace

LoginThrottle* LoginThrottle::getInstance()
{
    static LoginThrottle throttle;
    return &throttle;
}

LoginThrottle::LoginThrottle() { m_clock.start(); }

LoginThrottle::Decision LoginThrottle::admit(const QString& address, const QString& login)
{
    return admit(address, login, m_clock.elapsed());
}

void LoginThrottle::finish(const QString& address, const QString& login, bool success)
{
    finish(address, login, success, m_clock.elapsed());
}

bool LoginThrottle::recentlyFailed(const QString& address) { return recentlyFailed(address, m_clock.elapsed()); }

int LoginThrottle::requestsToLog(const QString& address) { return requestsToLog(address, m_clock.elapsed()); }

int LoginThrottle::Summary::count(qint64 now)
{
    // The event is counted before the test, so the number returned includes it: calls at 0, 10 s,
    // 20 s and 70 s return 1, 0, 0 and 3.
    ++unlogged;
    if (lastLog >= 0 && now - lastLog < RefusalLogMs)
        return 0;
    const int logged = unlogged;
    unlogged = 0;
    lastLog = now;
    return logged;
}

bool LoginThrottle::Summary::pending(qint64 now) const { return lastLog >= 0 && now - lastLog < RefusalLogMs; }

bool LoginThrottle::Address::failedRecently(qint64 now) const
{
    return (lastFailure >= 0 && now - lastFailure < WindowMs) || blockedUntil > now;
}

LoginThrottle::Decision LoginThrottle::admit(const QString& address, const QString& login, qint64 now)
{
    QMutexLocker locker(&m_mutex);
    // The sweep runs before the lookup, so the entry that operator[] creates for this address
    // below cannot be swept away in this call.
    if (m_addresses.size() >= SweepAt || m_names.size() >= SweepAt)
        forgetStale(now);
    Address& from = m_addresses[address];
    if (from.blockedUntil > now)
        return refuse(from, from.blockedUntil - now, now);
    dropOld(from.failures, now);
    // Checks in flight count as failures until they are settled.
    if (from.failures.size() + from.checking >= MaxFailures)
        return refuse(from, 1000, now);

    Name& name = m_names[login.toLower()];
    dropOld(name.failures, now);
    // Under attack, only addresses that failed or have a check in flight
    // share the name's slot: the others' checks never wait for it.
    if (name.failures.size() >= NameAlarmFailures && (from.failedRecently(now) || from.checking > 0)) {
        const auto failed = name.failedFrom.constFind(address);
        // failedFrom keeps times for up to the whole window, but only a failure within BlockMs
        // refuses outright; one 40 s old lets the address go on to the shared slot.
        if (failed != name.failedFrom.constEnd() && now - failed.value() < BlockMs)
            return refuse(from, failed.value() + BlockMs - now, now);
        if (name.lastCheck >= 0 && now - name.lastCheck < NameCheckMs)
            return refuse(from, name.lastCheck + NameCheckMs - now, now);
        // The slot is taken before the check runs, so a second suspect address within NameCheckMs
        // is told to wait for the rest of it.
        name.lastCheck = now;
    }
    ++from.checking;
    Decision decision;
    decision.check = true;
    return decision;
}

void LoginThrottle::finish(const QString& address, const QString& login, bool success, qint64 now)
{
    QMutexLocker locker(&m_mutex);
    Address& from = m_addresses[address];
    // Clamped at 0, so a finish() without a matching admit() cannot make the count negative.
    from.checking = qMax(0, from.checking - 1);
    const QString key = login.toLower();
    if (success) {
        from.failures.clear();
        from.lastFailure = -1;
        // find() rather than operator[], so a success never creates a name entry; the name's own
        // failure times stay, and an alarm raised from other addresses goes on.
        auto name = m_names.find(key);
        if (name != m_names.end())
            name->failedFrom.remove(address);
        return;
    }
    dropOld(from.failures, now);
    from.failures.append(now);
    from.lastFailure = now;
    // The fifth failure in the window sets a block of BlockMs and clears the count, so once the
    // block ends the address starts again with five tries.
    if (from.failures.size() >= MaxFailures) {
        from.blockedUntil = now + BlockMs;
        from.failures.clear();
    }
    Name& name = m_names[key];
    dropOld(name.failures, now);
    name.failures.append(now);
    name.failedFrom.insert(address, now);
}

bool LoginThrottle::recentlyFailed(const QString& address, qint64 now)
{
    QMutexLocker locker(&m_mutex);
    const auto from = m_addresses.constFind(address);
    // constFind keeps a query about an unknown address from adding an entry for it.
    return from != m_addresses.constEnd() && from->failedRecently(now);
}

int LoginThrottle::requestsToLog(const QString& address, qint64 now)
{
    QMutexLocker locker(&m_mutex);
    if (m_addresses.size() >= SweepAt)
        forgetStale(now);
    return m_addresses[address].requests.count(now);
}

LoginThrottle::Decision LoginThrottle::refuse(Address& address, qint64 wait, qint64 now)
{
    Decision decision;
    decision.retryAfter = seconds(wait);
    decision.refusalsToLog = address.refusals.count(now);
    return decision;
}

// An entry is kept while it still decides something: a recent failure, a
// block, a check in flight or a log line not yet due.
void LoginThrottle::forgetStale(qint64 now)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        Address& entry = it.value();
        dropOld(entry.failures, now);
        const bool logPending = entry.refusals.pending(now) || entry.requests.pending(now);
        const bool keep = entry.failedRecently(now) || entry.checking > 0 || logPending;
        it = keep ? std::next(it) : m_addresses.erase(it);
    }
    for (auto it = m_names.begin(); it != m_names.end();) {
        Name& entry = it.value();
        dropOld(entry.failures, now);
        for (auto from = entry.failedFrom.begin(); from != entry.failedFrom.end();)
            from = now - from.value() >= WindowMs ? entry.failedFrom.erase(from) : std::next(from);
        it = entry.failures.isEmpty() && entry.failedFrom.isEmpty() ? m_names.erase(it) : std::next(it);
    }
}
