#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace Http {

// Time spent on one piece of work, in milliseconds, over any number of
// start/stop spans.
class Timing
{
public:
    // Starts a span unless one is running.
    void start();
    // Ends the running span and adds it to the total.
    void stop();
    qint64 elapsed() const { return m_elapsed; }
    bool isRunning() const { return m_running; }

private:
    QElapsedTimer m_timer;
    qint64 m_elapsed = 0;
    bool m_running = false;
};

} // namespace Http
