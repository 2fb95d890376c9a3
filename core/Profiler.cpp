/*
 * Hands out one shared Profiler, built on first call, and every time or count reported to it is
 * discarded.
 */
#include "core/Profiler.h"

Profiler* Profiler::getInstance()
{
    static Profiler instance;
    return &instance;
}

void Profiler::addTime(StatName, qint64) {}
void Profiler::increaseNewStudyCount() {}
void Profiler::increaseNewSeriesCount() {}
void Profiler::increaseNewObjectCount() {}
