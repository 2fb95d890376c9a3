#include "database/sql/SharedCount.h"

#include "core/SteadyClock.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <memory>

namespace {

struct Entry
{
    qint64 startedAt = 0;
    bool done = false;
    bool ok = false;
    QVariant value;
};

// Counts older than this cannot serve a request still waiting for one, in
// practice: they are dropped when the next count of any key is taken, which
// bounds the table by the number of different counts asked in that time.
constexpr qint64 kKeepNs = 60LL * 1000 * 1000 * 1000;

QMutex mutex;
QWaitCondition finished; // signalled whenever a count ends
QHash<QString, std::shared_ptr<Entry>> entries;

void dropOld(qint64 at)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.value()->done && at - it.value()->startedAt > kKeepNs)
            it = entries.erase(it);
        else
            ++it;
    }
}

// Whether `entry` serves a request that arrived at `askedAt`: begun no
// earlier, and running or ended well. Lock held.
bool qualifies(const std::shared_ptr<Entry>& entry, qint64 askedAt)
{
    return entry && entry->startedAt >= askedAt && (!entry->done || entry->ok);
}

// Counts begun ahead of their requests' pages: two threads, so that they
// take at most two connections of the pool beside the searches. Never
// deleted: the application waits for its counts before it frees what they
// read (awaitBegunCounts), and the threads end with the process. A process
// that never asks (a tool, a test) still waits for them as its application
// object goes, before Qt's SQL drivers do.
QThreadPool* countThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        qAddPostRoutine([] { SharedCount::awaitBegunCounts(); });
        return threads;
    }();
    return pool;
}

// Runs `read` as the count of `key` in `mine`, registered by the caller,
// and lets the requests waiting for it go on.
bool runCount(const std::shared_ptr<Entry>& mine, const std::function<bool(QVariant&)>& read, QVariant& result)
{
    QVariant value;
    const bool ok = read(value);
    QMutexLocker lock(&mutex);
    mine->done = true;
    mine->ok = ok;
    mine->value = value;
    finished.wakeAll();
    if (ok)
        result = value;
    return ok;
}

// Registers a count of `key` that begins now; lock held.
std::shared_ptr<Entry> registerCount(const QString& key)
{
    auto mine = std::make_shared<Entry>();
    mine->startedAt = SteadyClock::nanoseconds();
    dropOld(mine->startedAt);
    entries.insert(key, mine);
    return mine;
}

} // namespace

bool SharedCount::take(const QString& key, qint64 askedAt, const std::function<bool(qint64&)>& count, qint64& total)
{
    QVariant result;
    const bool ok = take(key, askedAt, [&count](QVariant& value) {
        qint64 counted = 0;
        if (!count(counted))
            return false;
        value = counted;
        return true;
    }, result);
    if (ok)
        total = result.toLongLong();
    return ok;
}

bool SharedCount::take(const QString& key, qint64 askedAt, const std::function<bool(QVariant&)>& read,
                       QVariant& result)
{
    std::shared_ptr<Entry> mine;
    {
        QMutexLocker lock(&mutex);
        std::shared_ptr<Entry> shared = entries.value(key);
        while (qualifies(shared, askedAt) && !shared->done)
            finished.wait(&mutex);
        if (qualifies(shared, askedAt)) {
            result = shared->value;
            return true;
        }
        // None that began after the request, or it failed: count here, and
        // let requests that arrived before this moment share it.
        mine = registerCount(key);
    }
    return runCount(mine, read, result);
}

void SharedCount::begin(const QString& key, qint64 askedAt, std::function<bool(QVariant&)> read,
                        std::shared_ptr<std::atomic<bool>> wanted)
{
    countThreads()->start([key, askedAt, read = std::move(read), wanted = std::move(wanted)] {
        std::shared_ptr<Entry> mine;
        {
            QMutexLocker lock(&mutex);
            if (!wanted->load() || qualifies(entries.value(key), askedAt))
                return;
            mine = registerCount(key);
        }
        QVariant ignored;
        runCount(mine, read, ignored);
    });
}

void SharedCount::beginAside(std::function<void()> work)
{
    countThreads()->start(std::move(work));
}

void SharedCount::awaitBegunCounts()
{
    countThreads()->waitForDone();
}

bool SharedCount::ended(const QString& key, qint64 askedAt, QVariant& result)
{
    QMutexLocker lock(&mutex);
    const std::shared_ptr<Entry> shared = entries.value(key);
    if (!qualifies(shared, askedAt) || !shared->done)
        return false;
    result = shared->value;
    return true;
}
