/*
 * Repeated start or stop calls are ignored, so each span is added to the total only once.
 */
#include "http-server/Timing.h"

namespace Http {

void Timing::start()
{
    if (m_running)
        return;
    m_timer.start();
    m_running = true;
}

void Timing::stop()
{
    if (!m_running)
        return;
    m_elapsed += m_timer.elapsed();
    m_running = false;
}

} // namespace Http
