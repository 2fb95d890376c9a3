#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>

namespace Http {

// Where a request's handler runs. Quick handlers run on the connection's
// own thread; the others would keep that thread from reading and answering
// every other connection it serves, so they run on one of the server's
// work pools: Bulk for what reads, converts or writes instances at length
// (retrieves that transcode or render, archives, stores), Search for
// database searches. The two are apart so that searches are still
// answered while every bulk thread is taken.
enum class Work { Quick, Bulk, Search };

// A bounded set of threads shared by the clients of one server. A client
// runs at most perClient tasks at once; its further tasks wait in its own
// queue and take no thread while they wait, so that one client cannot
// hold the whole pool.
//
// m_mutex guards m_clients and m_stopping.
class WorkPool
{
public:
    using Task = std::function<void()>;

    WorkPool(int threads, int perClient);
    ~WorkPool();

    void run(const QString& client, Task task);
    // Drops the tasks still waiting and waits for the running ones.
    void stop();

    int perClient() const { return m_perClient; }

private:
    struct Client
    {
        int running = 0;
        std::deque<Task> waiting;
    };

    void start(const QString& client, Task task);
    void finished(const QString& client);

    const int m_perClient;
    QThreadPool m_pool;
    QMutex m_mutex;
    QHash<QString, Client> m_clients;
    bool m_stopping = false;
};

} // namespace Http
