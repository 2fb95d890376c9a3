#pragma once

#include <QString>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

// What peers do, counted per address and burst for the log: the caller
// writes a line when a burst starts, and one with the count once the address
// has been quiet for a while, so that a flood writes two lines per address
// and kind of event instead of one per connection.
//
// Safe from any thread; m_mutex guards the bursts.
class PeerBursts
{
public:
    // A burst from an address ends after this much quiet.
    static constexpr qint64 quietMs = 5000;

    // Counts one event of `kind` (text with static storage, compared by
    // address) from `peer`; true when it starts a burst.
    bool starts(const QString& peer, const char* kind);

    struct Ended
    {
        QString peer;
        const char* kind;
        int count;
    };
    // The bursts that have been quiet long enough, or all of them; each is
    // handed out once.
    std::vector<Ended> ended(bool all);

private:
    struct Burst
    {
        int count = 0;
        qint64 lastMs = 0;
    };
    std::mutex m_mutex;
    std::map<std::pair<QString, const char*>, Burst> m_bursts;
};
