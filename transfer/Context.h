#pragma once

#include <QAtomicInt>
#include <QtGlobal>

// The base of every transfer session. Ids come from one counter shared by
// all session kinds, so no two sessions of a process run carry the same id.
class Context
{
public:
    Context();
    virtual ~Context();

    qint64 getId() const { return m_id; }
    // Milliseconds since the epoch; written only under the registry's lock.
    qint64 lastAccessTime() const { return m_lastAccessTime; }
    void updateLastAccessTime();
    // Milliseconds after the last access at which the session expires; -1
    // for kinds whose registry runs no lifetime check.
    virtual qint64 lifetime() const;

private:
    static QAtomicInt m_nextContextId;
    const qint64 m_id;
    qint64 m_lastAccessTime;
};
