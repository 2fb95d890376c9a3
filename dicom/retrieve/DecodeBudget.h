#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The memory that the retrieves of the process together hold in instances
// read and decoded ahead of their sending. It is the one owner of that
// memory: a retrieve asks it for the bytes an instance will hold before the
// instance is read, gives them back when it is done with the instance, and
// waits while the budget is spent instead of decoding past it. An instance
// larger than the whole budget is granted only when nothing else is held,
// and then alone.
//
// m_mutex guards m_used and m_waiting; m_freed is signalled whenever bytes
// are given back.
class DecodeBudget
{
public:
    // A share of the budget, given back when it goes or is released.
    class Grant
    {
    public:
        Grant() = default;
        Grant(Grant&& other) noexcept;
        Grant& operator=(Grant&& other) noexcept;
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;
        ~Grant();

        bool held() const { return m_budget != nullptr; }
        qint64 bytes() const { return m_bytes; }
        void release();

    private:
        friend class DecodeBudget;
        Grant(DecodeBudget* budget, qint64 bytes) : m_budget(budget), m_bytes(bytes) {}

        DecodeBudget* m_budget = nullptr;
        qint64 m_bytes = 0;
    };

    explicit DecodeBudget(qint64 limitBytes);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // The budget of the process: "dicom/retrieve_decode_budget_mb" read at
    // the first retrieve, or derived from the machine's memory.
    static DecodeBudget& process();
    // A quarter of the physical memory, at most 512 MiB and at least 64 MiB.
    static qint64 defaultLimit();

    // The bytes at once when they fit and nobody waits before; an empty
    // grant otherwise.
    Grant tryTake(qint64 bytes);
    // Waits until the bytes fit, then grants them. `keepWaiting` is asked
    // about once a second; when it says no, the wait ends with an empty grant.
    Grant take(qint64 bytes, const std::function<bool()>& keepWaiting);

    qint64 limit() const { return m_limit; }
    qint64 inUse() const;

private:
    bool fits(qint64 bytes) const;
    void giveBack(qint64 bytes);

    const qint64 m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_used = 0;
    // The tickets of the waiting takers, oldest first.
    std::deque<quint64> m_waiting;
    quint64 m_nextTicket = 0;
};
