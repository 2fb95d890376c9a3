/*
 * Gives each session a process-wide id and tracks when it was last accessed.
 */
#include "transfer/Context.h"

#include <QDateTime>

QAtomicInt Context::m_nextContextId(0);

// fetchAndAddOrdered returns the old value, so ids start at 1.
Context::Context()
    : m_id(static_cast<qint64>(m_nextContextId.fetchAndAddOrdered(1)) + 1)
    , m_lastAccessTime(QDateTime::currentMSecsSinceEpoch())
{
}

Context::~Context() = default;

void Context::updateLastAccessTime()
{
    m_lastAccessTime = QDateTime::currentMSecsSinceEpoch();
}

qint64 Context::lifetime() const
{
    return -1;
}
