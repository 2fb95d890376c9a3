#pragma once

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

// A count that concurrent requests for the same rows share. Counting every
// study of a large archive reads a whole index (6-15 ms at 40,000 studies);
// a dozen clients paging the same list at once each ran that count. A
// request now takes the result of a count of the same statement that began
// no earlier than the request itself, finished or still running, and runs
// its own only when there is none. So the total it answers reflects every
// change committed before the request arrived, as its own count would.
//
// The shared entries are guarded by one mutex inside; a count runs outside
// it. A count that failed is not shared: its waiters each run their own.
class SharedCount
{
public:
    // The count of `key` (the statement text and its values) as of an
    // instant no earlier than `askedAt` (SteadyClock::nanoseconds(), as
    // Http::Request::receivedAt), into `total`; runs `count` when no
    // shared count qualifies. False when the count ran here and failed.
    static bool take(const QString& key, qint64 askedAt, const std::function<bool(qint64&)>& count, qint64& total);

    // The same for a result of any kind that a statement reads (a few rows
    // kept in a QVariant), shared under the same rule.
    static bool take(const QString& key, qint64 askedAt, const std::function<bool(QVariant&)>& read,
                     QVariant& result);

    // The result of a count of `key` that began no earlier than `askedAt`
    // and has ended without failing, into `result`; false when there is
    // none (nothing is run or waited for). A request that waited for a
    // thread may find its count done meanwhile, and need not wait for one
    // after its own statement.
    static bool ended(const QString& key, qint64 askedAt, QVariant& result);

    // Begins the count of `key` for a request that arrived at `askedAt` on
    // a thread of the counts' own (two at most), so that it runs while the
    // request reads its page, and the request's take() after the page
    // shares it. Nothing is run when, once a thread is free, a count that
    // qualifies has begun (the request's own, say) or `wanted` is false:
    // the request has taken its total or no longer needs it. `read` opens
    // its own connection.
    static void begin(const QString& key, qint64 askedAt, std::function<bool(QVariant&)> read,
                      std::shared_ptr<std::atomic<bool>> wanted);
    // Runs `work` on a thread of the counts, after those begun before it:
    // upkeep of what the counts read, which no request should wait for.
    // Awaited with the counts.
    static void beginAside(std::function<void()> work);
    // Waits until every begun count and work aside has run or been passed
    // over.
    static void awaitBegunCounts();
};
