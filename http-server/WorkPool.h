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
// database searches, Check for password checks (a key derivation that takes
// a CPU for a large part of a second by design). They are apart so that
// searches are still answered while every bulk thread is taken, and a flood
// of logins holds only the few threads that check passwords.
enum class Work { Quick, Bulk, Search, Check };

// A bounded set of threads shared by the clients of one server. A client
// always gets up to perClient threads at once. Beyond that share it takes
// further threads only while more than `spare` threads stay idle, so that a
// client arriving meanwhile finds threads free at once; with spare equal to
// the thread count a client never runs more than its share. Tasks that
// cannot start wait in their client's own queue and take no thread. When a
// thread frees, a client that came with nothing running and nothing waiting
// goes first (the earliest of them), so a light request waits behind at
// most one task per thread however many clients keep heavy ones queued;
// then the waiting client that runs the fewest tasks (the longest waiting
// among equals), so one client cannot hold the pool however many tasks it
// queues. Where the pool ranks its clients, a lower rank goes before all of
// that, and each rank keeps `reserved` threads per step for the ranks below
// it: a task of rank r starts only while more than r * reserved threads are
// idle (at most all but one), so a configured client (rank 0) never waits
// for a stranger's task to end, nor a clean stranger for failing ones.
//
// m_mutex guards every member but the constants and m_pool.
class WorkPool
{
public:
    using Task = std::function<void()>;
    // Lower ranks are served first; asked once per task, when it is queued,
    // without the pool's lock.
    using Rank = std::function<int(const QString& client)>;

    WorkPool(int threads, int perClient, int spare, Rank rank = Rank(), int reserved = 0);
    ~WorkPool();

    void run(const QString& client, Task task);
    // Drops the tasks still waiting and waits for the running ones.
    void stop();


private:
    struct Waiting
    {
        quint64 order;
        int rank;
        // Queued while its client had nothing running and nothing waiting.
        bool newcomer;
        Task task;
    };
    struct Client
    {
        int running = 0;
        std::deque<Waiting> waiting;
    };

    void dispatch();
    void finished(const QString& client);

    const int m_threads;
    const int m_perClient;
    const int m_spare;
    const Rank m_rank;
    const int m_reserved;
    QThreadPool m_pool;
    QMutex m_mutex;
    QHash<QString, Client> m_clients;
    int m_running = 0;
    quint64 m_nextOrder = 0;
    bool m_stopping = false;
};

} // namespace Http
