#pragma once

#include "database/events/EventData.h"
#include "events/IStoppable.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QTimer>
#include <QVector>

#include <atomic>

// Delivers the pending NOTIFICATION_EVENTS rows and removes old sent ones.
// The timers run on the main thread; each delivery pass runs on
// ProcessEventsThread, never two passes at once.
class EventManager : public QObject
{
public:
    // One delivery pass per start. The restart flag (its own lock) makes a
    // running pass read the pending rows again before its next row.
    class ProcessEventsThread : public IStoppable
    {
    public:
        explicit ProcessEventsThread(QObject* parent);
        void setNeedRestart(bool value);
        bool isNeedRestart() const;
        void reset();
        void setAttemptCount(int count) { m_attemptCount = count; }
        void setRetryDelays(const QVector<int>& delaysMs) { m_retryDelaysMs = delaysMs; }
        // When the earliest waiting retry is due (ms since the epoch), 0 when
        // none waits; read after a pass.
        qint64 nextRetryDue() const { return m_nextRetryDue.load(); }

    protected:
        void run() override;

    private:
        bool deliver(const QSharedPointer<EventData>& record);
        qint64 retryDelayMs(int failures) const;

        int m_attemptCount = 0;
        QVector<int> m_retryDelaysMs;
        std::atomic<qint64> m_nextRetryDue{0};
        mutable QReadWriteLock m_restartLock;
        bool m_restart = false;
    };

    static void createInstance();
    static EventManager* getInstance();
    static void freeInstance();

    void startHandler();
    void stopHandler();
    void processEvents();
    void startCleaner();
    void stopCleaner();
    static void removeOutdatedEvents();
    void startAll();
    void stopAll();
    void stopAllAndWait();

    ~EventManager() override;

private:
    EventManager();

    static EventManager* m_instance;

    int m_handlerInterval;
    QTimer* m_handlerTimer;
    QTimer* m_cleanerTimer;
    // Starts a pass when the earliest waiting retry is due.
    QTimer* m_retryTimer;
    ProcessEventsThread* m_thread;
};
