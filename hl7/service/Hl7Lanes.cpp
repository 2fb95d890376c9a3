#include "hl7/service/Hl7Lanes.h"

#include <algorithm>

Hl7Lanes::Hl7Lanes(int cap, int busy, int idle, int opening)
    : m_cap(std::max(1, cap)), m_busy(busy), m_idle(idle), m_opening(opening)
{
}

Hl7Lanes::Use Hl7Lanes::take(bool unansweredBefore)
{
    const int limit = unansweredBefore ? std::max(1, m_cap - 1) : m_cap;
    if (m_busy >= limit)
        return Use::Skip;
    if (m_idle > 0) {
        --m_idle;
        ++m_busy;
        return Use::Send;
    }
    if (m_opening > 0) {
        --m_opening;
        ++m_busy;
        return Use::Later;
    }
    // Every connection there is carries a message, and they are fewer than
    // the limit: one more.
    ++m_toOpen;
    ++m_busy;
    return Use::Later;
}

void Hl7Lanes::giveBack()
{
    --m_busy;
    ++m_idle;
}
