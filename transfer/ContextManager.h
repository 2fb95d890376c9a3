#pragma once

#include "transfer/Context.h"
#include "transfer/ContextManagerInternal.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSharedPointer>
#include <QThread>
#include <QTimer>

#include <memory>

// The process-wide registry of one kind of transfer session.
//
// m_lock guards m_contexts. The table holds one reference to each session and
// every caller that finds or creates one gets a reference of its own, so a
// session removed while a request still uses it lives until that request
// ends. No session is destroyed with the lock held.
template <typename T>
class ContextManager : public ContextManagerInternal
{
public:
    static QSharedPointer<ContextManager<T>> getInstance()
    {
        QMutexLocker locker(&m_instanceMutex);
        if (!m_instance)
            m_instance = QSharedPointer<ContextManager<T>>(new ContextManager<T>());
        return m_instance;
    }

    ~ContextManager() override { stopTimer(); }

    // Ends the registry of this kind, if there is one, while the application
    // still runs: the check stops, and every session goes with its threads,
    // files and database rows before the pools, settings and connections that
    // their teardown needs. Left to the end of the process it would be torn
    // down after all of them.
    static void closeInstance()
    {
        QSharedPointer<ContextManager<T>> registry;
        {
            QMutexLocker locker(&m_instanceMutex);
            registry.swap(m_instance);
        }
        if (!registry)
            return;
        registry->stopTimer();
        QHash<qint64, QSharedPointer<T>> sessions;
        {
            QMutexLocker locker(&registry->m_lock);
            sessions.swap(registry->m_contexts);
        }
    }

    QSharedPointer<T> createContext()
    {
        QMutexLocker locker(&m_lock);
        QSharedPointer<T> context(new T());
        m_contexts.insert(context->getId(), context);
        return context;
    }

    QSharedPointer<T> findContext(qint64 id) const
    {
        QMutexLocker locker(&m_lock);
        const auto it = m_contexts.constFind(id);
        if (it == m_contexts.constEnd())
            return QSharedPointer<T>();
        (*it)->updateLastAccessTime();
        return *it;
    }

    // The table's reference is dropped after the lock is released: a session
    // that goes with it (waiting for its thread, deleting its files) is torn
    // down without holding up the registry's other callers.
    void removeContext(qint64 id) override
    {
        QSharedPointer<T> removed;
        {
            QMutexLocker locker(&m_lock);
            removed = m_contexts.take(id);
        }
    }

    QList<QSharedPointer<T>> allContexts() const
    {
        QMutexLocker locker(&m_lock);
        return m_contexts.values();
    }

    // Removes every session whose last access plus lifetime lies before now.
    // The ids are collected under the lock and removed one by one after it,
    // each removal taking the lock again.
    void lifetimeCheck()
    {
        QList<qint64> expired;
        {
            QMutexLocker locker(&m_lock);
            for (auto it = m_contexts.constBegin(); it != m_contexts.constEnd(); ++it) {
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                if ((*it)->lastAccessTime() + (*it)->lifetime() < now)
                    expired.append(it.key());
            }
        }
        for (const qint64 id : expired)
            removeContext(id);
    }

private:
    ContextManager();

    void stopTimer()
    {
        if (!m_timer)
            return;
        m_timer->disconnect();
        if (m_timerThread) {
            m_timerThread->quit();
            m_timerThread->wait();
        }
        m_timer.reset();
        m_timerThread.reset();
    }

    mutable QMutex m_lock;
    QHash<qint64, QSharedPointer<T>> m_contexts;
    std::unique_ptr<QTimer> m_timer{new QTimer()};
    // The check runs on a thread of its own, since the thread of the first
    // request (an HTTP worker) need not run an event loop.
    std::unique_ptr<QThread> m_timerThread;

    static QSharedPointer<ContextManager<T>> m_instance;
    static QMutex m_instanceMutex;
};

template <typename T>
QSharedPointer<ContextManager<T>> ContextManager<T>::m_instance;
template <typename T>
QMutex ContextManager<T>::m_instanceMutex;

// Only kinds that expire (T::expires) run the check, once a second; the
// others keep their timer stopped, since a lifetime of -1 would expire them
// a millisecond after their last access.
template <typename T>
ContextManager<T>::ContextManager()
{
    if constexpr (T::expires) {
        m_timerThread.reset(new QThread());
        m_timer->setInterval(1000);
        m_timer->moveToThread(m_timerThread.get());
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { lifetimeCheck(); });
        QObject::connect(m_timerThread.get(), &QThread::started, m_timer.get(), [this] { m_timer->start(); });
        QObject::connect(m_timerThread.get(), &QThread::finished, m_timer.get(), [this] { m_timer->stop(); });
        m_timerThread->start();
    }
}
