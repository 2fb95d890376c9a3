#include "database/sql/SharedCount.h"

#include "core/SteadyClock.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// A count that blocks until the test lets it end, with the value and the
// outcome the test chose; it says when it has begun.
class HeldCount
{
public:
    explicit HeldCount(qint64 value, bool ok = true)
        : m_value(value)
        , m_ok(ok)
    {
    }

    std::function<bool(qint64&)> function()
    {
        return [this](qint64& value) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_runs;
            m_begun = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            value = m_value;
            return m_ok;
        };
    }
    void awaitBegun()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_begun; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int runs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_value;
    bool m_ok;
    bool m_begun = false;
    bool m_released = false;
    int m_runs = 0;
};

std::function<bool(qint64&)> countOf(qint64 value, std::atomic<int>& runs)
{
    return [value, &runs](qint64& out) {
        ++runs;
        out = value;
        return true;
    };
}

struct Taken
{
    bool ok = false;
    qint64 total = -1;
};

std::future<Taken> takeAsync(const QString& key, qint64 askedAt, std::function<bool(qint64&)> count)
{
    return std::async(std::launch::async, [=] {
        Taken taken;
        taken.ok = SharedCount::take(key, askedAt, count, taken.total);
        return taken;
    });
}

// Each test uses keys of its own: the shared counts outlive a test.
QString keyOf(const char* test) { return QStringLiteral("SharedCountTest ") + QLatin1String(test); }

} // namespace

TEST(SharedCount, ARequestSharesACountThatBeganAfterItArrivedAndWaitsForItsEnd)
{
    const QString key = keyOf("after");
    const qint64 arrived = SteadyClock::nanoseconds();
    HeldCount first(40000);
    auto running = takeAsync(key, arrived, first.function());
    first.awaitBegun();

    std::atomic<int> ownRuns{0};
    auto joiner = takeAsync(key, arrived, countOf(1, ownRuns));
    EXPECT_EQ(joiner.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the request answered before the count it shares had ended";
    first.release();
    const Taken shared = joiner.get();
    EXPECT_TRUE(shared.ok);
    EXPECT_EQ(shared.total, 40000);
    EXPECT_EQ(ownRuns.load(), 0);
    EXPECT_EQ(running.get().total, 40000);
    EXPECT_EQ(first.runs(), 1);

    // Finished, it still serves a request that arrived before it began.
    const Taken later = takeAsync(key, arrived, countOf(2, ownRuns)).get();
    EXPECT_EQ(later.total, 40000);
    EXPECT_EQ(ownRuns.load(), 0);
}

TEST(SharedCount, ARequestNeverTakesACountThatBeganBeforeItArrived)
{
    // The count in flight may miss a study stored just before the request
    // came: the request counts for itself, both while that count runs and
    // after it ended.
    const QString key = keyOf("before");
    HeldCount older(10);
    auto running = takeAsync(key, SteadyClock::nanoseconds(), older.function());
    older.awaitBegun();
    const qint64 arrived = SteadyClock::nanoseconds();

    std::atomic<int> ownRuns{0};
    const Taken whileRunning = takeAsync(key, arrived, countOf(11, ownRuns)).get();
    EXPECT_TRUE(whileRunning.ok);
    EXPECT_EQ(whileRunning.total, 11);
    EXPECT_EQ(ownRuns.load(), 1);

    older.release();
    EXPECT_EQ(running.get().total, 10);
    const Taken afterwards = takeAsync(key, SteadyClock::nanoseconds(), countOf(12, ownRuns)).get();
    EXPECT_EQ(afterwards.total, 12);
    EXPECT_EQ(ownRuns.load(), 2);
}

TEST(SharedCount, AFailedCountIsNotSharedAndOtherListsAreCountedApart)
{
    const QString key = keyOf("failed");
    const qint64 arrived = SteadyClock::nanoseconds();
    HeldCount failing(0, false);
    auto running = takeAsync(key, arrived, failing.function());
    failing.awaitBegun();

    std::atomic<int> ownRuns{0};
    auto waiting = takeAsync(key, arrived, countOf(7, ownRuns));
    const Taken elsewhere = takeAsync(keyOf("failed, other list"), arrived, countOf(3, ownRuns)).get();
    EXPECT_EQ(elsewhere.total, 3);
    EXPECT_EQ(ownRuns.load(), 1);

    failing.release();
    const Taken failed = running.get();
    EXPECT_FALSE(failed.ok);
    const Taken recounted = waiting.get();
    EXPECT_TRUE(recounted.ok);
    EXPECT_EQ(recounted.total, 7);
    EXPECT_EQ(ownRuns.load(), 2);
}

// Only a count that began after the request arrived, has ended and has not
// failed is there to be found without waiting; a count still running is not.
TEST(SharedCount, AnEndedCountIsFoundOnlyWhenItBeganAfterTheRequestArrived)
{
    const QString key = keyOf("ended");
    const qint64 arrived = SteadyClock::nanoseconds();
    QVariant found;
    EXPECT_FALSE(SharedCount::ended(key, arrived, found)) << "no count yet";

    HeldCount running(25);
    auto count = takeAsync(key, arrived, running.function());
    running.awaitBegun();
    EXPECT_FALSE(SharedCount::ended(key, arrived, found)) << "found while it still ran";
    running.release();
    EXPECT_EQ(count.get().total, 25);
    ASSERT_TRUE(SharedCount::ended(key, arrived, found));
    EXPECT_EQ(found.toLongLong(), 25);
    EXPECT_FALSE(SharedCount::ended(key, SteadyClock::nanoseconds(), found)) << "it began before this request";

    const QString failedKey = keyOf("ended, failed");
    const qint64 failedArrived = SteadyClock::nanoseconds();
    HeldCount failing(0, false);
    auto failed = takeAsync(failedKey, failedArrived, failing.function());
    failing.awaitBegun();
    failing.release();
    EXPECT_FALSE(failed.get().ok);
    EXPECT_FALSE(SharedCount::ended(failedKey, failedArrived, found)) << "a failed count was found";
}

namespace {

std::function<bool(QVariant&)> asRead(std::function<bool(qint64&)> count)
{
    return [count](QVariant& value) {
        qint64 counted = 0;
        if (!count(counted))
            return false;
        value = counted;
        return true;
    };
}

std::shared_ptr<std::atomic<bool>> wanted(bool still) { return std::make_shared<std::atomic<bool>>(still); }

} // namespace

// A count begun ahead of the request's page runs beside it, and the request
// takes it after its page, waiting for its end, without a count of its own.
TEST(SharedCount, ACountBegunAheadIsTakenByItsRequest)
{
    const QString key = keyOf("begun");
    const qint64 arrived = SteadyClock::nanoseconds();
    HeldCount ahead(900);
    SharedCount::begin(key, arrived, asRead(ahead.function()), wanted(true));
    ahead.awaitBegun();

    std::atomic<int> ownRuns{0};
    auto request = takeAsync(key, arrived, countOf(1, ownRuns));
    EXPECT_EQ(request.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the request answered before the count begun for it had ended";
    ahead.release();
    const Taken taken = request.get();
    EXPECT_TRUE(taken.ok);
    EXPECT_EQ(taken.total, 900);
    EXPECT_EQ(ownRuns.load(), 0);
    SharedCount::awaitBegunCounts();
    EXPECT_EQ(ahead.runs(), 1);
}

// A begun count is passed over when the request no longer wants it, when a
// count that serves the request has begun meanwhile, and (still begun) when
// it failed: the request then counts for itself.
TEST(SharedCount, ABegunCountRunsOnlyWhenStillNeeded)
{
    std::atomic<int> begunRuns{0};
    std::atomic<int> ownRuns{0};

    const QString unwanted = keyOf("begun, unwanted");
    SharedCount::begin(unwanted, SteadyClock::nanoseconds(), asRead(countOf(5, begunRuns)), wanted(false));
    SharedCount::awaitBegunCounts();
    EXPECT_EQ(begunRuns.load(), 0);

    // The request's own count began first (the count threads were busy).
    const QString counted = keyOf("begun, counted already");
    const qint64 arrived = SteadyClock::nanoseconds();
    HeldCount own(6);
    auto request = takeAsync(counted, arrived, own.function());
    own.awaitBegun();
    SharedCount::begin(counted, arrived, asRead(countOf(7, begunRuns)), wanted(true));
    SharedCount::awaitBegunCounts();
    EXPECT_EQ(begunRuns.load(), 0) << "counted twice for one request";
    own.release();
    EXPECT_EQ(request.get().total, 6);

    // A count that began before the request arrived does not serve it.
    const qint64 later = SteadyClock::nanoseconds();
    SharedCount::begin(counted, later, asRead(countOf(8, begunRuns)), wanted(true));
    SharedCount::awaitBegunCounts();
    EXPECT_EQ(begunRuns.load(), 1);
    EXPECT_EQ(takeAsync(counted, later, countOf(9, ownRuns)).get().total, 8);
    EXPECT_EQ(ownRuns.load(), 0);

    const QString failing = keyOf("begun, failed");
    const qint64 failedArrived = SteadyClock::nanoseconds();
    SharedCount::begin(failing, failedArrived, asRead([](qint64&) { return false; }), wanted(true));
    SharedCount::awaitBegunCounts();
    EXPECT_EQ(takeAsync(failing, failedArrived, countOf(10, ownRuns)).get().total, 10);
    EXPECT_EQ(ownRuns.load(), 1);
}
