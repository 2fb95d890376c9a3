/*
 * Sets, reads and clears the stop flag under its lock. stopRequested is emitted while the write
 * lock is still held.
 */
#include "events/IStoppable.h"

void IStoppable::requestStop()
{
    QWriteLocker lock(&m_stopLock);
    m_stop = true;
    emit stopRequested();
}

bool IStoppable::isStopRequested() const
{
    QReadLocker lock(&m_stopLock);
    return m_stop;
}

void IStoppable::clearStop()
{
    QWriteLocker lock(&m_stopLock);
    m_stop = false;
}
