#include "dicom/store/RefusedInstances.h"

std::mutex RefusedInstances::s_mutex;
QHash<QString, std::uint64_t> RefusedInstances::s_entries;
std::map<std::uint64_t, QString> RefusedInstances::s_byAge;
std::uint64_t RefusedInstances::s_nextStamp = 0;

namespace {

// An AE title holds no control character, so the key names one
// pair only.
QString keyOf(const QString& aeTitle, const QString& sopInstanceUid)
{
    return aeTitle.trimmed() + QLatin1Char('\n') + sopInstanceUid;
}

} // namespace

void RefusedInstances::refused(const QString& aeTitle, const QString& sopInstanceUid)
{
    const QString key = keyOf(aeTitle, sopInstanceUid);
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto found = s_entries.constFind(key);
    if (found != s_entries.constEnd())
        s_byAge.erase(found.value());
    else if (s_entries.size() >= capacity && !s_byAge.empty()) {
        s_entries.remove(s_byAge.begin()->second);
        s_byAge.erase(s_byAge.begin());
    }
    const std::uint64_t stamp = s_nextStamp++;
    s_entries.insert(key, stamp);
    s_byAge.emplace(stamp, key);
}

void RefusedInstances::stored(const QString& aeTitle, const QString& sopInstanceUid)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_entries.isEmpty())
        return;
    const auto found = s_entries.find(keyOf(aeTitle, sopInstanceUid));
    if (found == s_entries.end())
        return;
    s_byAge.erase(found.value());
    s_entries.erase(found);
}

bool RefusedInstances::wasRefused(const QString& aeTitle, const QString& sopInstanceUid)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_entries.contains(keyOf(aeTitle, sopInstanceUid));
}
