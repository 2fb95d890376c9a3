#pragma once

#include "database/admin/ScheduleItem.h"

#include <QSharedPointer>
#include <QVector>

// Rows of TASKS_SCHEDULE: the weekly maintenance windows. Each call runs on
// pooled connections of its own.
class ScheduleItemDAO
{
public:
    // Appends every stored window, then, while series statuses of an older
    // data version remain, an unsaved database-update window over today.
    static bool getScheduleItems(QVector<QSharedPointer<ScheduleItem>>& items);
    // `item` is replaced only when a row has the ID.
    static bool getScheduleItem(int id, QSharedPointer<ScheduleItem>& item);
    // The record's ID is not used; `id` receives the new row's ID.
    static bool insertScheduleItem(const ScheduleItem& item, int& id);
    static bool updateScheduleItem(const ScheduleItem& item);
    // Only the record's ID is used.
    static bool removeScheduleItem(const ScheduleItem& item);
};
