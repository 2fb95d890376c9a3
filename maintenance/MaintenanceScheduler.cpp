/*
 * Decides when maintenance tasks start. run() polls checkIsTimeToStartTasks() on a timer in the
 * scheduler's own thread. Each check reloads the schedule from the database when the day has
 * changed or the schedule is empty, then matches the current day and time against every window and
 * emits one signal per open task type.
 */
#include "maintenance/MaintenanceScheduler.h"

#include "database/admin/ScheduleItemDAO.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QDate>
#include <QDateTime>
#include <QTimer>

#include <memory>

namespace {

int millisecondsOf(const QTime& time)
{
    // An invalid time maps to -1, which is below every valid time; 08:00, for example, gives
    // 28,800,000.
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

} // namespace

MaintenanceScheduler::MaintenanceScheduler() : m_day(today())
{
    // The registration lets the QSet<int> signal argument pass through queued connections to other
    // threads.
    qRegisterMetaType<QSet<int>>("QSet<int>");
}

MaintenanceScheduler::~MaintenanceScheduler() = default;

qint16 MaintenanceScheduler::today()
{
    return ScheduleItem::dayOf(QDate::currentDate());
}

QSet<int> MaintenanceScheduler::openTaskTypes(const QVector<QSharedPointer<ScheduleItem>>& schedule, int day,
                                              const QTime& time)
{
    QSet<int> types;
    const int now = millisecondsOf(time);
    for (const QSharedPointer<ScheduleItem>& item : schedule) {
        if (item->dayOfWeek == day && now >= millisecondsOf(item->startTime) && now <= millisecondsOf(item->endTime))
            types.insert(item->taskType);
    }
    return types;
}

void MaintenanceScheduler::run()
{
    std::unique_ptr<QTimer> timer(new QTimer);
    connect(timer.get(), &QTimer::timeout, this, &MaintenanceScheduler::checkIsTimeToStartTasks);
    timer->start(ArchivingAndStorageSettings::instance()->storWorkerTasksDelay());
    // The first check runs at once, so an open window is found without waiting a full period.
    checkIsTimeToStartTasks();
    exec();
}

void MaintenanceScheduler::updateSchedules()
{
    QMutexLocker locker(&m_mutex);
    m_schedule.clear();
    ScheduleItemDAO::getScheduleItems(m_schedule);
    QSet<int> types;
    for (const QSharedPointer<ScheduleItem>& item : m_schedule)
        types.insert(item->taskType);
    emit sendExistedTaskTypes(types);
}

void MaintenanceScheduler::checkIsTimeToStartTasks()
{
    // Day and time from one reading of the clock: at midnight they would
    // otherwise match yesterday's windows against the first moment of today.
    const QDateTime now = QDateTime::currentDateTime();
    const qint16 day = ScheduleItem::dayOf(now.date());
    QMutexLocker locker(&m_mutex);
    if (day != m_day) {
        m_day = day;
        // updateSchedules() locks m_mutex itself, and QMutex is not recursive, so the lock is
        // released around the call.
        locker.unlock();
        updateSchedules();
        locker.relock();
    }
    // This also catches a load that failed or found nothing, and it retries on every tick until
    // some item exists.
    if (m_schedule.isEmpty()) {
        locker.unlock();
        updateSchedules();
        locker.relock();
    }
    // For example, a window from 08:00 to 10:00 on day 2 still matches Wednesday at exactly
    // 10:00:00.
    const QSet<int> types = openTaskTypes(m_schedule, day, now.time());
    for (int type : types)
        emit timeToStartTasks(type);
}
