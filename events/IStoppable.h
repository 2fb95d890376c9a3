#pragma once

#include <QReadWriteLock>
#include <QThread>

// A worker thread that can be asked to stop. The stop flag is guarded by
// m_stopLock (held for writing while a stop is requested).
class IStoppable : public QThread
{
    Q_OBJECT
public:
    explicit IStoppable(QObject* parent = nullptr) : QThread(parent) {}

    void requestStop();
    bool isStopRequested() const;
    void clearStop();

signals:
    void stopRequested();

private:
    mutable QReadWriteLock m_stopLock;
    bool m_stop = false;
};
