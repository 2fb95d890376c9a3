#pragma once

#include <QThread>

// Runs a garbage-collector pass every "storage/garbage_collector_start_frequency"
// hours (read at start). The passes run on the thread that owns this object.
class GarbageCollectorThread : public QThread
{
public:
    explicit GarbageCollectorThread(QObject* parent = nullptr);

    // The period in milliseconds; an hours setting below 1 gives the default
    // of 24 hours, so the timer never runs without pause.
    static int periodMs();

protected:
    void run() override;
};
