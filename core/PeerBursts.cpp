/*
 * Counts events per peer and kind under one mutex, so a run of events from the same pair is
 * reported once as it starts and once, with its total, after it ends. starts() bumps a pair's
 * count and time. ended() removes and returns the pairs quiet for quietMs or longer, or every pair
 * when asked.
 */
#include "core/PeerBursts.h"

#include "core/SteadyClock.h"

bool PeerBursts::starts(const QString& peer, const char* kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Burst& burst = m_bursts[{peer, kind}];
    burst.lastMs = SteadyClock::milliseconds();
    // Only the first event since ended() last removed the pair returns true. Each event renews
    // lastMs, so a steady stream stays one burst.
    return ++burst.count == 1;
}

std::vector<PeerBursts::Ended> PeerBursts::ended(bool all)
{
    std::vector<Ended> ended;
    const qint64 now = SteadyClock::milliseconds();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_bursts.begin(); it != m_bursts.end();) {
        if (!all && now - it->second.lastMs < quietMs) {
            ++it;
            continue;
        }
        ended.push_back(Ended{it->first.first, it->first.second, it->second.count});
        it = m_bursts.erase(it);
    }
    return ended;
}
