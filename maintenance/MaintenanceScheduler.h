#pragma once

#include "database/admin/ScheduleItem.h"

#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QThread>
#include <QTime>
#include <QVector>

// Polls the weekly maintenance windows of TASKS_SCHEDULE every
// "workers/delay" milliseconds and announces each task type whose window is
// open now (timeToStartTasks); whenever it loads the schedule it announces
// the task types present in it (sendExistedTaskTypes). The schedule is
// reloaded at the first tick of a new day, while it is empty, and on
// updateSchedules() (connected to the server state's settings changes).
//
// m_mutex guards m_day and m_schedule. Both signals are emitted with it held;
// the server-state lock is taken after it, never before.
class MaintenanceScheduler : public QThread
{
    Q_OBJECT
public:
    MaintenanceScheduler();
    ~MaintenanceScheduler() override;

    // The task types with a window open on `day` (0 Monday to 6 Sunday) at
    // `time`; both ends of a window count, an invalid start counts as
    // midnight and an invalid end never matches.
    static QSet<int> openTaskTypes(const QVector<QSharedPointer<ScheduleItem>>& schedule, int day, const QTime& time);
    // 0 Monday to 6 Sunday.
    static qint16 today();

signals:
    void timeToStartTasks(int taskTypes);
    void sendExistedTaskTypes(const QSet<int>& taskTypes);

public slots:
    void updateSchedules();
    void checkIsTimeToStartTasks();

protected:
    void run() override;

private:
    qint16 m_day;
    QVector<QSharedPointer<ScheduleItem>> m_schedule;
    QMutex m_mutex;
};
