#include "dicom/retrieve/DecodeBudget.h"

#include "settings/ServicesSettings.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

DecodeBudget::Grant::Grant(Grant&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes)
{
    other.m_budget = nullptr;
    other.m_bytes = 0;
}

DecodeBudget::Grant& DecodeBudget::Grant::operator=(Grant&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_budget = nullptr;
        other.m_bytes = 0;
    }
    return *this;
}

DecodeBudget::Grant::~Grant()
{
    release();
}

void DecodeBudget::Grant::release()
{
    if (m_budget)
        m_budget->giveBack(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

DecodeBudget::DecodeBudget(qint64 limitBytes) : m_limit(std::max<qint64>(1, limitBytes)) {}

DecodeBudget& DecodeBudget::process()
{
    // Holds no thread, socket or file: nothing for the shut-down to empty.
    static DecodeBudget budget([] {
        // Decoded pixels go back to the system once a retrieve is done with
        // them; kept in the allocator's per-thread heaps they would stay
        // resident, and the budget would bound only what is in use.
        ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        const int mib = ServicesSettings::instance()->retrieveDecodeBudgetMb();
        return mib > 0 ? qint64(mib) * 1024 * 1024 : defaultLimit();
    }());
    return budget;
}

qint64 DecodeBudget::defaultLimit()
{
    constexpr qint64 mib = 1024 * 1024;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 512 * mib;
    return std::clamp<qint64>(qint64(pages) * pageSize / 4, 64 * mib, 512 * mib);
}

bool DecodeBudget::fits(qint64 bytes) const
{
    return m_used == 0 || m_used + bytes <= m_limit;
}

DecodeBudget::Grant DecodeBudget::tryTake(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Those that wait hold nothing: they come first.
    if (!m_waiting.empty() || !fits(bytes))
        return Grant();
    m_used += bytes;
    return Grant(this, bytes);
}

DecodeBudget::Grant DecodeBudget::take(qint64 bytes, const std::function<bool()>& keepWaiting)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiters are served in the order they came, so a large instance is not
    // passed over for ever by smaller ones.
    const quint64 ticket = m_nextTicket++;
    m_waiting.push_back(ticket);
    const auto leave = [this, ticket] {
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
        m_freed.notify_all();
    };
    while (m_waiting.front() != ticket || !fits(bytes)) {
        if (keepWaiting && !keepWaiting()) {
            leave();
            return Grant();
        }
        m_freed.wait_for(lock, std::chrono::seconds(1));
    }
    leave();
    m_used += bytes;
    return Grant(this, bytes);
}

qint64 DecodeBudget::inUse() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

void DecodeBudget::giveBack(qint64 bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_used -= bytes;
    }
    m_freed.notify_all();
}
