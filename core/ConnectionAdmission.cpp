#include "core/ConnectionAdmission.h"

const char* const ConnectionAdmission::TooManyFromAddress = "too many connections without a request from this address";
const char* const ConnectionAdmission::TooManyStrangers = "too many connections without a request";
const char* const ConnectionAdmission::TooManyConnections = "too many connections";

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

ConnectionAdmission::Admission ConnectionAdmission::admit(const QString& address, bool known, bool requestComplete)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Admission admission;
    const State state = !requestComplete ? State::Waiting
                        : known          ? State::ServedKnown
                                         : State::ServedStranger;
    const bool strangerPlace = state == State::Waiting || (state == State::ServedStranger && m_limits.countsServedStrangers);
    auto displace = [&](Id id) {
        admission.displaced.push_back(id);
        forget(m_entries.find(id));
    };

    if (strangerPlace && m_strangersByAddress.value(address) >= m_limits.perAddress) {
        const Id own = known ? waitingToDisplace(address, true) : 0;
        if (own == 0) {
            admission.refusal = TooManyFromAddress;
            return admission;
        }
        displace(own);
    }
    // Each step below frees the place it needs, so no more than one
    // connection ever gives way for a new one.
    if (strangerPlace && m_strangers >= m_limits.strangers) {
        const Id waiting = known ? waitingToDisplace(address, false) : 0;
        if (waiting == 0) {
            admission.refusal = TooManyStrangers;
            return admission;
        }
        displace(waiting);
    }
    if (m_limits.total > 0 && counted() >= m_limits.total) {
        Id room = m_limits.idleGivesWay ? oldestIdle() : 0;
        if (room == 0 && known)
            room = waitingToDisplace(address, false);
        if (room == 0) {
            admission.refusal = TooManyConnections;
            return admission;
        }
        displace(room);
    }

    admission.id = ++m_lastId;
    if (state == State::ServedStranger && !m_limits.countsServedStrangers)
        return admission;
    Entry entry;
    entry.address = address;
    entry.known = known;
    entry.state = state;
    m_entries.emplace(admission.id, entry);
    if (state == State::ServedKnown) {
        ++m_known;
    } else {
        ++m_strangers;
        ++m_strangersByAddress[address];
    }
    return admission;
}

void ConnectionAdmission::served(Id id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.state != State::Waiting)
        return;
    Entry& entry = it->second;
    if (entry.known) {
        entry.state = State::ServedKnown;
    } else if (m_limits.countsServedStrangers) {
        entry.state = State::ServedStranger;
        return;
    } else {
        forget(it);
        return;
    }
    --m_strangers;
    if (--m_strangersByAddress[entry.address] <= 0)
        m_strangersByAddress.remove(entry.address);
    ++m_known;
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

ConnectionAdmission::Id ConnectionAdmission::waitingToDisplace(const QString& address, bool ownOnly) const
{
    // Waiting connections per address, and each address's oldest; the map is
    // in order of age, so the first seen is the oldest.
    QHash<QString, int> waiting;
    QHash<QString, Id> oldest;
    for (const auto& entry : m_entries) {
        if (entry.second.state != State::Waiting)
            continue;
        if (ownOnly && entry.second.address != address)
            continue;
        if (++waiting[entry.second.address] == 1)
            oldest.insert(entry.second.address, entry.first);
    }
    // Ties go to the newcomer's own address: it gives way to itself before
    // it takes a place from anyone else.
    QString holder = address;
    int most = waiting.value(address);
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            holder = it.key();
        }
    }
    return most > 0 ? oldest.value(holder) : 0;
}

ConnectionAdmission::Id ConnectionAdmission::oldestIdle() const
{
    for (const auto& entry : m_entries) {
        if (entry.second.state != State::Waiting && entry.second.idle)
            return entry.first;
    }
    return 0;
}

void ConnectionAdmission::forget(std::map<Id, Entry>::iterator it)
{
    if (it == m_entries.end())
        return;
    if (inStrangerPool(it->second)) {
        --m_strangers;
        if (--m_strangersByAddress[it->second.address] <= 0)
            m_strangersByAddress.remove(it->second.address);
    } else {
        --m_known;
    }
    m_entries.erase(it);
}
