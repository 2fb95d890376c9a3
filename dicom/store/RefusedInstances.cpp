#include "dicom/store/RefusedInstances.h"

#include "database/archive/StoreRefusalsDAO.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<QString, QString>; // calling AE title, SOP Instance UID

// The entries to take away, and the thread that takes them away. A caller
// that must see the table as this process left it waits until nothing is
// pending and no statement of the thread is running.
class PendingForgets
{
public:
    void add(Entry entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.push_back(std::move(entry));
        if (!m_thread.joinable()) {
            m_stopping = false;
            m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

    // Returns once every entry added before the call is taken away (or its
    // statement failed, which is logged).
    void settle()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_thread.joinable())
            return;
        m_idle.wait(lock, [this] { return m_pending.empty() && !m_running; });
    }

    void finish()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
            m_wake.notify_one();
            thread = std::move(m_thread);
        }
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty()) {
                // Stopping, with nothing left to do.
                m_idle.notify_all();
                return;
            }
            std::vector<Entry> batch;
            batch.swap(m_pending);
            m_running = true;
            lock.unlock();
            StoreRefusalsDAO::forget(batch);
            lock.lock();
            m_running = false;
            if (m_pending.empty())
                m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Entry> m_pending;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

PendingForgets& pendingForgets()
{
    static PendingForgets* forgets = new PendingForgets; // outlives every store thread
    return *forgets;
}

} // namespace

void RefusedInstances::refused(const QString& aeTitle, const QString& sopInstanceUid)
{
    // An earlier success of the same UID, not yet taken away, must not take
    // this refusal away after it is recorded.
    pendingForgets().settle();
    StoreRefusalsDAO::record(aeTitle.trimmed(), sopInstanceUid);
}

void RefusedInstances::stored(const QString& aeTitle, const QString& sopInstanceUid)
{
    pendingForgets().add({aeTitle.trimmed(), sopInstanceUid});
}

bool RefusedInstances::wasRefused(const QString& aeTitle, const QString& sopInstanceUid)
{
    pendingForgets().settle();
    bool refused = true;
    return !StoreRefusalsDAO::isRefused(aeTitle.trimmed(), sopInstanceUid, refused) || refused;
}

void RefusedInstances::finish()
{
    pendingForgets().finish();
}
