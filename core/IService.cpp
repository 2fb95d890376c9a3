/*
 * Records whether startListener() succeeded, so stopService() calls stopListener() only after a
 * successful start.
 */
#include "core/IService.h"

bool IService::startService(unsigned port)
{
    m_started = startListener(port);
    return m_started;
}

void IService::stopService()
{
    if (!m_started)
        return;
    stopListener();
    m_started = false;
}
