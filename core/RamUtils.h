#pragma once

#include <QtGlobal>

class RamUtils
{
public:
    // Free RAM plus free swap as the kernel reports them; 0 on failure.
    static quint64 getAvailableMemory();
};
