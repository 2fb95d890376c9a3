/*
 * Schedules tasks on a bounded QThreadPool, choosing for itself which queued task starts next. run
 * queues a task under its client and calls dispatch. dispatch hands the chosen tasks to m_pool,
 * and each task ends in finished, which frees its slot and dispatches again. m_running and each
 * Client's running count rise only in dispatch and fall only in finished, always under m_mutex.
 */
#include "http-server/WorkPool.h"

#include <utility>

namespace Http {

namespace {
// A client's claim on the next free thread, by its first waiting task.
struct Turn
{
    int rank;
    bool newcomer;
    int running;
    quint64 order;
    // Compares rank, then newcomer, then running count, then queue order. For example, with equal
    // ranks and neither client a newcomer, a client running 1 task goes before one running 2.
    bool before(const Turn& other) const
    {
        if (rank != other.rank)
            return rank < other.rank;
        if (newcomer != other.newcomer)
            return newcomer;
        if (running != other.running)
            return running < other.running;
        return order < other.order;
    }
};
} // namespace

// Out-of-range arguments are clamped: threads 0 gives 1 thread, and perClient 10 with 4 threads
// gives 4.
WorkPool::WorkPool(int threads, int perClient, int spare, Rank rank, int reserved)
    : m_threads(qMax(1, threads))
    , m_perClient(qBound(1, perClient, m_threads))
    , m_spare(qMax(0, spare))
    , m_rank(std::move(rank))
    , m_reserved(qMax(0, reserved))
{
    m_pool.setMaxThreadCount(m_threads);
}

WorkPool::~WorkPool() { stop(); }

void WorkPool::run(const QString& client, Task task)
{
    // The rank is asked before the lock is taken, so a slow rank function holds up no other
    // caller.
    const int rank = m_rank ? m_rank(client) : 0;
    QMutexLocker locker(&m_mutex);
    if (m_stopping)
        return;
    Client& entry = m_clients[client];
    const bool newcomer = entry.running == 0 && entry.waiting.empty();
    entry.waiting.push_back(Waiting{m_nextOrder++, rank, newcomer, std::move(task)});
    dispatch();
}

void WorkPool::stop()
{
    {
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            it->waiting.clear();
            // A client with tasks still running keeps its entry, so finished can find it and
            // decrement its count.
            it = it->running > 0 ? std::next(it) : m_clients.erase(it);
        }
    }
    // Waits without the lock: each running task ends in finished, which takes m_mutex, and
    // m_stopping keeps that dispatch from starting anything new.
    m_pool.waitForDone();
    QMutexLocker locker(&m_mutex);
    m_clients.clear();
    m_running = 0;
    m_stopping = false;
}

// Starts waiting tasks while threads are free: each time the client whose
// turn comes first (see Turn) among those that may take another thread.
// Called with m_mutex held.
void WorkPool::dispatch()
{
    while (!m_stopping && m_running < m_threads) {
        // For example, with 8 threads and spare 2, 5 running leaves 3 idle, so clients may go
        // beyond their share; 6 running leaves 2 idle, so they may not.
        const bool beyondShareAllowed = m_threads - m_running > m_spare;
        Client* next = nullptr;
        QString nextName;
        Turn nextTurn{};
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            Client& entry = it.value();
            if (entry.waiting.empty() || (entry.running >= m_perClient && !beyondShareAllowed))
                continue;
            const Waiting& front = entry.waiting.front();
            // With 8 threads and reserved 2, rank 1 needs 3 idle threads and rank 3 needs 7; rank
            // 5 is capped at 7, so it still starts once the pool is fully idle.
            if (m_threads - m_running <= qMin(front.rank * m_reserved, m_threads - 1))
                continue;
            const Turn turn{front.rank, front.newcomer, entry.running, front.order};
            if (!next || turn.before(nextTurn)) {
                next = &entry;
                nextName = it.key();
                nextTurn = turn;
            }
        }
        if (!next)
            return;
        Task task = std::move(next->waiting.front().task);
        next->waiting.pop_front();
        ++next->running;
        ++m_running;
        m_pool.start([this, client = std::move(nextName), task = std::move(task)] {
            task();
            finished(client);
        });
    }
}

void WorkPool::finished(const QString& client)
{
    QMutexLocker locker(&m_mutex);
    --m_running;
    auto it = m_clients.find(client);
    if (it != m_clients.end() && --it->running <= 0 && it->waiting.empty())
        m_clients.erase(it);
    dispatch();
}

} // namespace Http
