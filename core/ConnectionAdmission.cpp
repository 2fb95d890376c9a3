/*
 * Keeps each listener connection as an entry in an id-ordered map, with two counters and a
 * per-address hash tracking the stranger pool and the known share. admit places a newcomer and may
 * name connections to close. received, requestWaiting, requestArrived, served and setIdle move an
 * entry through its states, and release and forget drop it and undo its counts. Every public call
 * takes m_mutex, and the private helpers assume it is held.
 */
#include "core/ConnectionAdmission.h"

#include "core/SteadyClock.h"

#include <algorithm>

// Admission::refusal points at one of these four texts, so a caller may compare the pointer itself
// to tell which cap refused.
const char* const ConnectionAdmission::TooManyFromAddress = "too many connections without a request from this address";
const char* const ConnectionAdmission::TooManyStrangers = "too many connections without a request";
const char* const ConnectionAdmission::TooManyConnections = "too many connections";
const char* const ConnectionAdmission::NoDescriptors = "file descriptors are running out";

ConnectionAdmission::ConnectionAdmission() = default;

ConnectionAdmission::ConnectionAdmission(const Limits& limits) : m_limits(limits) {}

void ConnectionAdmission::setLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits = limits;
}

ConnectionAdmission::Limits ConnectionAdmission::limits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limits;
}

ConnectionAdmission::Admission ConnectionAdmission::admit(const QString& address, bool known, bool requestComplete,
                                                          bool descriptorsShort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Admission admission;
    // A stranger is refused here before any cap is checked; a known peer goes on and takes a
    // stranger's place further down.
    if (descriptorsShort && !known) {
        admission.refusal = NoDescriptors;
        return admission;
    }
    // Example: known with requestComplete gives ServedKnown, which needs no stranger place;
    // unknown with requestComplete gives ServedStranger, which needs one only if
    // countsServedStrangers is set.
    const State state = !requestComplete ? State::Waiting
                        : known          ? State::ServedKnown
                                         : State::ServedStranger;
    const bool strangerPlace = state == State::Waiting || (state == State::ServedStranger && m_limits.countsServedStrangers);
    auto displace = [&](Id id) {
        admission.displaced.push_back(id);
        forget(m_entries.find(id));
    };

    // Example: perAddress 16 and this address already holding 16. A known newcomer displaces one
    // of its own address's waiting or idle connections; an unknown one is refused.
    if (strangerPlace && m_strangersByAddress.value(address) >= m_limits.perAddress) {
        const Id own = known ? strangerToDisplace(address, true) : 0;
        if (own == 0) {
            admission.refusal = TooManyFromAddress;
            return admission;
        }
        displace(own);
    }
    // Each step below frees the place it needs, so no more than one
    // connection ever gives way for a new one.
    if (strangerPlace && m_strangers >= m_limits.strangers) {
        const Id stranger = known ? strangerToDisplace(address, false) : 0;
        if (stranger == 0) {
            admission.refusal = TooManyStrangers;
            return admission;
        }
        displace(stranger);
    }
    if (m_limits.total > 0 && counted() >= m_limits.total) {
        Id room = m_limits.idleGivesWay ? oldestIdle() : 0;
        if (room == 0 && known)
            room = strangerToDisplace(address, false);
        if (room == 0) {
            admission.refusal = TooManyConnections;
            return admission;
        }
        displace(room);
    }
    // Out of descriptors, the newcomer's comes from a connection that closes
    // for it.
    if (descriptorsShort && admission.displaced.empty()) {
        const Id room = strangerToDisplace(address, false);
        if (room == 0) {
            admission.refusal = NoDescriptors;
            return admission;
        }
        displace(room);
    }

    // The id counter only grows, so map order is admission order; a refused call above takes no
    // id.
    admission.id = ++m_lastId;
    // Such a connection gets an id but no entry, so later calls with that id find nothing and do
    // nothing.
    if (state == State::ServedStranger && !m_limits.countsServedStrangers)
        return admission;
    Entry entry;
    entry.address = address;
    entry.known = known;
    entry.state = state;
    m_entries.emplace(admission.id, entry);
    if (state == State::ServedKnown)
        ++m_known;
    else
        joinStrangers(address);
    return admission;
}

void ConnectionAdmission::received(Id id, quint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    // Only a waiting entry's count moves, and only upward; a repeated count keeps the earlier
    // time, so arriving() judges by when the count last grew.
    if (it == m_entries.end() || it->second.state != State::Waiting || bytes <= it->second.received)
        return;
    it->second.received = bytes;
    it->second.receivedAtMs = SteadyClock::milliseconds();
}

void ConnectionAdmission::requestWaiting(Id id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.state != State::Waiting)
        return;
    // Raising zero to one makes arriving() treat the request as receiving for the next arrivingMs
    // without overstating what was sent.
    it->second.received = std::max<quint64>(it->second.received, 1);
    it->second.receivedAtMs = SteadyClock::milliseconds();
}

void ConnectionAdmission::served(Id id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.state == State::ServedKnown)
        return;
    Entry& entry = it->second;
    if (entry.known) {
        entry.state = State::ServedKnown;
        leaveStrangers(entry.address);
        ++m_known;
    } else if (entry.state == State::ServedStranger) {
        return;
    } else if (m_limits.countsServedStrangers) {
        entry.state = State::ServedStranger;
    } else {
        forget(it);
    }
}

void ConnectionAdmission::requestArrived(Id id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.state != State::Waiting)
        return;
    it->second.state = State::ServedStranger;
    // With idle false a working served stranger may not give way until setIdle marks it idle.
    it->second.idle = false;
}

void ConnectionAdmission::setIdle(Id id, bool idle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it != m_entries.end() && it->second.state != State::Waiting)
        it->second.idle = idle;
}

void ConnectionAdmission::release(Id id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    forget(m_entries.find(id));
}

void ConnectionAdmission::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_lastId is kept, so ids handed out before clear are never reused.
    m_entries.clear();
    m_strangersByAddress.clear();
    m_strangers = 0;
    m_known = 0;
}

ConnectionAdmission::Counts ConnectionAdmission::counts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Counts counts;
    counts.strangers = m_strangers;
    counts.known = m_known;
    for (const auto& entry : m_entries) {
        if (entry.second.state == State::Waiting)
            ++counts.waiting;
    }
    return counts;
}

int ConnectionAdmission::strangersFrom(const QString& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strangersByAddress.value(address);
}

bool ConnectionAdmission::arriving(const Entry& entry, qint64 now) const
{
    // Example with arrivingMs 2000: last bytes at 10000 ms and now 11500 means arriving; at 12000
    // it is not. An entry with no bytes never is.
    return entry.state == State::Waiting && entry.received > 0 && now - entry.receivedAtMs < arrivingMs;
}

bool ConnectionAdmission::mayGiveWay(const Entry& entry) const
{
    switch (entry.state) {
    case State::Waiting: return true;
    case State::ServedStranger: return entry.idle;
    case State::ServedKnown: return false;
    }
    return false;
}

ConnectionAdmission::Id ConnectionAdmission::strangerToDisplace(const QString& address, bool ownOnly) const
{
    const qint64 now = SteadyClock::milliseconds();
    // Per address: how many may give way, and which of them first. The map is
    // in order of age, so among equals the first seen is the oldest.
    struct Candidates
    {
        int count = 0;
        const Entry* first = nullptr;
        Id id = 0;
    };
    QHash<QString, Candidates> byAddress;
    for (const auto& entry : m_entries) {
        if (!mayGiveWay(entry.second))
            continue;
        if (ownOnly && entry.second.address != address)
            continue;
        Candidates& candidates = byAddress[entry.second.address];
        ++candidates.count;
        if (!candidates.first || goesFirst(entry.second, *candidates.first, now)) {
            candidates.first = &entry.second;
            candidates.id = entry.first;
        }
    }
    // Ties go to the newcomer's own address: it gives way to itself before
    // it takes a place from anyone else.
    QString holder = address;
    // Example: the newcomer's address holds 3 candidates and another holds 5, so the other's best
    // goes; with 3 each, the newcomer's own goes.
    int most = byAddress.value(address).count;
    for (auto it = byAddress.cbegin(); it != byAddress.cend(); ++it) {
        if (it.value().count > most) {
            most = it.value().count;
            holder = it.key();
        }
    }
    return most > 0 ? byAddress.value(holder).id : 0;
}

bool ConnectionAdmission::goesFirst(const Entry& entry, const Entry& than, qint64 now) const
{
    // A connection whose request is still arriving gives way only when no
    // other of its address may; the known peer's own request is most often
    // among those, and a flood's silent or stalled connections never are.
    const bool entryArriving = arriving(entry, now);
    if (entryArriving != arriving(than, now))
        return !entryArriving;
    // Equal counts return false, so the older entry the loop met first stays chosen.
    return entry.received < than.received;
}

ConnectionAdmission::Id ConnectionAdmission::oldestIdle() const
{
    for (const auto& entry : m_entries) {
        if (entry.second.state != State::Waiting && entry.second.idle)
            return entry.first;
    }
    return 0;
}

void ConnectionAdmission::joinStrangers(const QString& address)
{
    ++m_strangers;
    ++m_strangersByAddress[address];
}

void ConnectionAdmission::leaveStrangers(const QString& address)
{
    --m_strangers;
    if (--m_strangersByAddress[address] <= 0)
        m_strangersByAddress.remove(address);
}

void ConnectionAdmission::forget(std::map<Id, Entry>::iterator it)
{
    if (it == m_entries.end())
        return;
    // A served-known entry decrements m_known; any other state leaves the stranger pool.
    if (inStrangerPool(it->second))
        leaveStrangers(it->second.address);
    else
        --m_known;
    m_entries.erase(it);
}
