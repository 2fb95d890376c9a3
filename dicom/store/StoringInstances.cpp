/*
 * Keeps per-UID claims in a set guarded by the mutex. claim waits until its UID is absent, then
 * inserts it. The returned pointer's deleter releases the UID and wakes every waiter.
 */
#include "dicom/store/StoringInstances.h"

std::mutex StoringInstances::s_mutex;
std::condition_variable StoringInstances::s_released;
QSet<QString> StoringInstances::s_claimed;

namespace {
struct Claim
{
    QString uid;
};
} // namespace

std::shared_ptr<void> StoringInstances::claim(const QString& sopInstanceUid)
{
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        // The predicate is checked again after every wake-up, so a waiter whose UID is still
        // claimed waits again.
        s_released.wait(lock, [&] { return !s_claimed.contains(sopInstanceUid); });
        s_claimed.insert(sopInstanceUid);
    }
    return std::shared_ptr<Claim>(new Claim{sopInstanceUid}, [](Claim* claim) {
        release(claim->uid);
        delete claim;
    });
}

void StoringInstances::release(const QString& sopInstanceUid)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_claimed.remove(sopInstanceUid);
    }
    // All waiters are woken, because each one may be waiting for a different UID.
    s_released.notify_all();
}
