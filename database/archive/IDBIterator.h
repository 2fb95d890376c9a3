#pragma once

#include "core/SqlConnection.h"

// Walks the rows of one SELECT without loading them all: the iterator holds
// its own pooled connection and the executed query for its whole life, and
// turns one row at a time into a new record that the caller owns.
//
// Use: init(), first(), then while isReady() && !isAtEnd(): next().
// next() hands out the current row before moving on, so such a loop yields
// every row exactly once. One thread at a time.
template <typename T>
class IDBIterator
{
public:
    IDBIterator() = default;
    virtual ~IDBIterator() { delete m_connection; }
    IDBIterator(const IDBIterator&) = delete;
    IDBIterator& operator=(const IDBIterator&) = delete;

    virtual void init() = 0;
    // A new record of the current row, or null when not ready, not positioned
    // or at the end.
    virtual T* next() = 0;

    virtual bool first()
    {
        m_positioned = true;
        const bool moved = m_ready && m_connection && (*m_connection)->first();
        if (!moved)
            m_atEnd = true;
        return moved;
    }

    bool isReady() const { return m_ready; }
    bool isAtEnd() const { return m_atEnd; }

protected:
    // Shared part of next(): whether a row may be read now.
    bool canRead() const
    {
        return m_ready && m_positioned && !m_atEnd && m_connection && (*m_connection)->isValid();
    }
    // Moves past the row just read.
    void advance()
    {
        if (!(*m_connection)->next())
            m_atEnd = true;
    }

    bool m_ready = false;
    bool m_atEnd = false;
    bool m_positioned = false;
    SqlConnection* m_connection = nullptr;
};
