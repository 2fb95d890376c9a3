#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>

// The instances whose C-STORE a peer was refused because the archive holds
// their SOP Instance UID under another series or study. A storage commitment
// request of that peer for such a UID must not be confirmed by the other
// instance's row: the peer's own copy is not in the archive. A later store
// of the UID by that peer that succeeds takes the entry away again.
//
// Kept in memory for the process' lifetime, per calling AE title and UID; at
// most `capacity` entries, the oldest going first. s_mutex guards both maps.
class RefusedInstances
{
public:
    static constexpr int capacity = 10000;

    static void refused(const QString& aeTitle, const QString& sopInstanceUid);
    static void stored(const QString& aeTitle, const QString& sopInstanceUid);
    static bool wasRefused(const QString& aeTitle, const QString& sopInstanceUid);

private:
    static std::mutex s_mutex;
    // Entry key to its age stamp, and the keys by age.
    static QHash<QString, std::uint64_t> s_entries;
    static std::map<std::uint64_t, QString> s_byAge;
    static std::uint64_t s_nextStamp;
};
