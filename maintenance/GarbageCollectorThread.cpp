/*
 * Drives periodic garbage collection. run() starts a timer inside the thread's own event loop,
 * with a period that periodMs() reads once from the settings, and each timeout calls
 * GarbageCollector::deleteUnremovedItems.
 */
#include "maintenance/GarbageCollectorThread.h"

#include "core/Log.h"
#include "maintenance/GarbageCollector.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QTimer>

#include <memory>

namespace {

constexpr int defaultPeriodHours = 24;

} // namespace

GarbageCollectorThread::GarbageCollectorThread(QObject* parent) : QThread(parent) {}

int GarbageCollectorThread::periodMs()
{
    const int period = ArchivingAndStorageSettings::instance()->garbageCollectorStartTimeoutInMs();
    if (period > 0)
        return period;
    LOG_WARN(LogRanks::serverCore, -1) << "GarbageCollectorThread: the period of "
                                       << ArchivingAndStorageSettings::instance()->garbageCollectorStartTimeoutInHours()
                                       << " hours is not usable; using " << defaultPeriodHours << " hours";
    // The default is 24 × 3,600,000 = 86,400,000 ms, which fits in an int; a zero or negative
    // setting ends up here.
    return defaultPeriodHours * 3600000;
}

void GarbageCollectorThread::run()
{
    // The timer is created inside run(), so it belongs to the new thread and fires from that
    // thread's event loop; unique_ptr deletes it once exec() returns.
    std::unique_ptr<QTimer> timer(new QTimer);
    connect(timer.get(), &QTimer::timeout, this, &GarbageCollector::deleteUnremovedItems);
    timer->start(periodMs());
    exec();
}
