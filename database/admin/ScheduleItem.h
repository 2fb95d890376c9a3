#pragma once

#include <QDate>
#include <QTime>
#include <QtGlobal>

// One weekly maintenance window: one task type allowed on one day of the
// week between two times. A row of TASKS_SCHEDULE.
class ScheduleItem
{
public:
    enum TaskType : qint8 {
        NoTask = -1,
        UploadTask = 0,
        CompressionTask = 1,
        RemoveTask = 2,
        DatabaseUpdateTask = 3,
    };

    int id = -1;
    TaskType taskType = NoTask;
    // 0 Monday to 6 Sunday.
    qint16 dayOfWeek = 0;
    QTime startTime;
    QTime endTime;

    // The day of the week of `date` as dayOfWeek counts it.
    static qint16 dayOf(const QDate& date) { return qint16(date.dayOfWeek() - 1); }
};
