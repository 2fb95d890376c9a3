/*
 * Adds the free RAM and free swap figures that the kernel's sysinfo call reports, giving 0 when
 * that call fails.
 */
#include "core/RamUtils.h"

#include <sys/sysinfo.h>

quint64 RamUtils::getAvailableMemory()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<quint64>(info.freeram) + static_cast<quint64>(info.freeswap);
}
