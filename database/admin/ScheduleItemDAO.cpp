/*
 * Reads and writes the weekly maintenance windows stored in TASKS_SCHEDULE. readItem turns one
 * result row into a ScheduleItem, and the select, insert, update and remove methods each run one
 * statement on their own connection. getScheduleItems runs a second query as well: it counts
 * SERIES_STATUSES rows with an older data version, and while any exist it appends a
 * database-update window covering today. That window is built in memory and is never stored.
 */
#include "database/admin/ScheduleItemDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"

#include <QDate>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// The shared column list used by both readers, so readItem always finds the same five column
// names.
const QString selectColumns = QStringLiteral("SELECT ID, TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME FROM TASKS_SCHEDULE");

// The data version of series-status rows written by this server.
constexpr int currentVersionMajor = 2;
// The major and minor numbers are joined as "major.minor" text and read as one float when bound
// below.
constexpr int currentVersionMinor = 11;

// Builds one item from a result row by column name. A NULL or unreadable value gives the QVariant
// conversion default: 0 for numbers, an invalid QTime for times.
QSharedPointer<ScheduleItem> readItem(const QSqlRecord& row)
{
    auto item = QSharedPointer<ScheduleItem>::create();
    item->id = row.value(QStringLiteral("ID")).toInt();
    // The stored integer is narrowed to qint8 and cast without a range check. For example, 3
    // becomes DatabaseUpdateTask, and a value outside the enum is kept as that raw number.
    item->taskType = ScheduleItem::TaskType(qint8(row.value(QStringLiteral("TASK_TYPE")).toInt()));
    item->dayOfWeek = qint16(row.value(QStringLiteral("DAY_OF_WEEK")).toInt());
    item->startTime = row.value(QStringLiteral("START_TIME")).toTime();
    item->endTime = row.value(QStringLiteral("END_TIME")).toTime();
    return item;
}
} // namespace

bool ScheduleItemDAO::getScheduleItems(QVector<QSharedPointer<ScheduleItem>>& items)
{
    Log::trace(QStringLiteral("ScheduleItemDAO: Selecting Schedule items"), LogRanks::storage);
    {
        // This block ends the first connection's lifetime before the count query takes its own,
        // which also lets the name `connection` be declared again below.
        SqlConnection connection;
        if (!connection.isOpen()) {
            DAOUtils::abort("ScheduleItemDAO: Error during selecting Schedule items list. Cannot open connection",
                            connection);
            return false;
        }
        // Sorting by ID first gives a stable order; the other keys only break ties.
        connection->prepare(selectColumns + QStringLiteral(" ORDER BY ID, TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME"));
        if (!connection->exec()) {
            DAOUtils::abort("ScheduleItemDAO: Error during selecting Schedule items list. Can not execute query",
                            connection);
            return false;
        }
        // Appends without clearing `items`, so rows already in the vector stay in front of the
        // stored ones.
        while (connection->next())
            items.append(readItem(connection->record()));
    }

    Log::trace(QStringLiteral("ScheduleItemDAO: Selecting count of deprecated series"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "ScheduleItemDAO: Error during count deprecated series. Cannot open connection"))
        return false;
    // If this second step fails, the method returns false, but `items` already holds the stored
    // windows.
    connection->prepare(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < :version;"));
    // VERSION holds the single-precision number the series writers bind; a
    // text or double 2.11 would make MySQL count every current row as older.
    connection->bindValue(QStringLiteral(":version"),
                          QStringLiteral("%1.%2").arg(currentVersionMajor).arg(currentVersionMinor).toFloat());
    if (!DAOUtils::execute(connection, "ScheduleItemDAO: Error during count deprecated series. Can not execute query"))
        return false;
    // With no result row, or a count of 0, no update window is added.
    if (connection->next() && connection->value(0).toInt() > 0) {
        // Not stored: the database-update task runs every day until no older
        // series statuses are left.
        auto update = QSharedPointer<ScheduleItem>::create();
        update->taskType = ScheduleItem::DatabaseUpdateTask;
        // The window's id stays at -1, so it cannot match a stored row. For example, on a
        // Wednesday QDate::dayOfWeek gives 3, and dayOf turns that into 2.
        update->dayOfWeek = ScheduleItem::dayOf(QDate::currentDate());
        update->startTime = QTime(0, 0, 0, 0);
        // The window covers the whole day up to 23:59.
        update->endTime = QTime(23, 59, 0, 0);
        items.append(update);
    }
    LOG_TRACE(LogRanks::storage, -1) << "ScheduleItemDAO: Schedules were found. Count: " << items.size();
    return true;
}

bool ScheduleItemDAO::getScheduleItem(int id, QSharedPointer<ScheduleItem>& item)
{
    LOG_TRACE(LogRanks::storage, -1) << "ScheduleItemDAO: Selecting ScheduleItem by ID " << id;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "ScheduleItemDAO: Error during selecting Schedule item. Cannot open connection"))
        return false;
    connection->prepare(selectColumns + QStringLiteral(" WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":id"), id);
    if (!DAOUtils::execute(connection, "ScheduleItemDAO: Error during selecting Schedule item. Can not execute query"))
        return false;
    // With no row for the ID, the method returns true and leaves `item` as it was, so callers must
    // test it themselves.
    if (connection->next())
        item = readItem(connection->record());
    return true;
}

bool ScheduleItemDAO::insertScheduleItem(const ScheduleItem& item, int& id)
{
    Log::trace(QStringLiteral("ScheduleItemDAO: Inserting into ScheduleItem"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "ScheduleItemDAO: Error during insertion Schedule item. Cannot open connection"))
        return false;
    // The next-ID expression for TASKS_SCHEDULE is chosen by the driver name and spliced into the
    // statement text.
    const QString nextId = SQLStatements::getNextValueByTableNameStatement(SqlDialect::driverName(),
                                                                           QStringLiteral("TASKS_SCHEDULE"));
    connection->prepare(QStringLiteral("INSERT INTO TASKS_SCHEDULE (ID, TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME) "
                                       "VALUES (%1, :task_type, :day_of_week, :start_time, :end_time)")
                            .arg(nextId));
    connection->bindValue(QStringLiteral(":task_type"), int(item.taskType));
    connection->bindValue(QStringLiteral(":day_of_week"), int(item.dayOfWeek));
    connection->bindValue(QStringLiteral(":start_time"), item.startTime);
    connection->bindValue(QStringLiteral(":end_time"), item.endTime);
    if (!DAOUtils::execute(connection, "ScheduleItemDAO: Error during insertion Schedule item. Can not execute query"))
        return false;
    bool converted = false;
    // If the new ID does not convert to an int, `id` is set to 0 and the call fails, even though
    // the row may already be stored.
    id = connection->lastInsertId().toInt(&converted);
    if (!converted) {
        id = 0;
        DAOUtils::abort("ScheduleItemDAO: Error during insertion Schedule item. ExecuteAutoIncrementInsert failed",
                        connection);
        return false;
    }
    return true;
}

bool ScheduleItemDAO::updateScheduleItem(const ScheduleItem& item)
{
    Log::trace(QStringLiteral("ScheduleItemDAO: Updating ScheduleItem"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "ScheduleItemDAO: Error while updating Schedule item. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("UPDATE TASKS_SCHEDULE SET TASK_TYPE = :task_type, DAY_OF_WEEK = :day, "
                                       "START_TIME = :start, END_TIME = :end WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":task_type"), int(item.taskType));
    connection->bindValue(QStringLiteral(":day"), int(item.dayOfWeek));
    connection->bindValue(QStringLiteral(":start"), item.startTime);
    connection->bindValue(QStringLiteral(":end"), item.endTime);
    // The row is matched by item.id, and all four other columns are overwritten. Matching no row
    // still counts as success.
    connection->bindValue(QStringLiteral(":id"), item.id);
    if (!DAOUtils::execute(connection, "ScheduleItemDAO: Error while updating Schedule item. Can not execute query"))
        return false;
    return true;
}

bool ScheduleItemDAO::removeScheduleItem(const ScheduleItem& item)
{
    Log::trace(QStringLiteral("ScheduleItemDAO: Removing ScheduleItem"), LogRanks::storage);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "ScheduleItemDAO: Error while removing Schedule item. Cannot open connection"))
        return false;
    // Only the ID is bound, and the remaining fields of the record are ignored.
    connection->prepare(QStringLiteral("DELETE FROM TASKS_SCHEDULE WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":id"), item.id);
    if (!DAOUtils::execute(connection, "ScheduleItemDAO: Error while removing Schedule item. Can not execute query"))
        return false;
    return true;
}
