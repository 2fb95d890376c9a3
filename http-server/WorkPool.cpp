#include "http-server/WorkPool.h"

#include <utility>

namespace Http {

WorkPool::WorkPool(int threads, int perClient)
    : m_perClient(qMax(1, perClient))
{
    m_pool.setMaxThreadCount(qMax(1, threads));
}

WorkPool::~WorkPool() { stop(); }

void WorkPool::run(const QString& client, Task task)
{
    QMutexLocker locker(&m_mutex);
    if (m_stopping)
        return;
    Client& entry = m_clients[client];
    if (entry.running >= m_perClient) {
        entry.waiting.push_back(std::move(task));
        return;
    }
    ++entry.running;
    start(client, std::move(task));
}

void WorkPool::stop()
{
    {
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        for (Client& entry : m_clients)
            entry.waiting.clear();
    }
    m_pool.waitForDone();
    QMutexLocker locker(&m_mutex);
    m_clients.clear();
    m_stopping = false;
}

// Called with m_mutex held.
void WorkPool::start(const QString& client, Task task)
{
    m_pool.start([this, client, task = std::move(task)] {
        task();
        finished(client);
    });
}

// The client's next waiting task takes over the finished one's share.
void WorkPool::finished(const QString& client)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    if (!it->waiting.empty() && !m_stopping) {
        Task next = std::move(it->waiting.front());
        it->waiting.pop_front();
        start(client, std::move(next));
        return;
    }
    if (--it->running <= 0 && it->waiting.empty())
        m_clients.erase(it);
}

} // namespace Http
