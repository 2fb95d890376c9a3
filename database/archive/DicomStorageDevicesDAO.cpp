/*
 * Reads and writes DICOM_STORAGE_DEVICES rows, each method opening its own SqlConnection and
 * running one statement through DAOUtils::runOwn or runOwnPrepared, which take the text, the
 * bindings and two error messages, one for a failed open and one for a failed execution. A method
 * returns false when its statement could not run, and insert also when no new ID comes back. Rows
 * become records through readDevice, or field by field in get. The ID of a new row comes from the
 * dialect's next-value statement, written into the INSERT text.
 */
#include "database/archive/DicomStorageDevicesDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"

namespace {

using DAOUtils::trace;

// Starts from a placeholder record (ID -1, empty path) and fills each field from the row;
// setStoragePath normalises the path it reads. When readEnabled is false the ENABLED column is not
// read and the record counts as enabled, which getEnabledDevices relies on: its SELECT leaves that
// column out and keeps only rows with ENABLED = 1.
DicomStorageDevice* readDevice(const QSqlQuery& query, const ColumnIndex& col, bool readEnabled)
{
    auto* device = new DicomStorageDevice(-1, QString());
    device->setID(col.toInt(query, "ID"));
    device->setStoragePath(col.toString(query, "STORAGE_PATH"));
    device->setEnabled(readEnabled ? col.toInt(query, "ENABLED") != 0 : true);
    device->setFreeSpace(col.toInt(query, "FREE_SPACE"));
    return device;
}

} // namespace

bool DicomStorageDevicesDAO::getAll(QVector<DicomStorageDevice*>& devices)
{
    trace(QStringLiteral("DicomStorageDevicesDAO: Selecting Storage Devices"));
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT ID, STORAGE_PATH, ENABLED, FREE_SPACE FROM DICOM_STORAGE_DEVICES"), {},
                          "DicomStorageDevicesDAO: Error during selecting Storage Devices. Cannot open connection",
                          "DicomStorageDevicesDAO: Error during selecting Storage Devices. Can not execute query"))
        return false;
    // The column index is built once from the executed query and used for every row.
    const ColumnIndex col(*connection.operator->());
    // Records are appended to whatever `devices` already holds; a false return above leaves the
    // vector untouched.
    while (connection->next())
        devices.append(readDevice(*connection.operator->(), col, true));
    return true;
}

bool DicomStorageDevicesDAO::get(int id, QSharedPointer<DicomStorageDevice>& device)
{
    trace(QStringLiteral("DicomStorageDevicesDAO: Selecting Storage Device by ID ") + QString::number(id));
    SqlConnection connection;
    if (!DAOUtils::runOwn(
            connection,
            QStringLiteral("SELECT STORAGE_PATH, ENABLED, FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ID = :id"),
            SqlBindings{{":id", id}},
            "DicomStorageDevicesDAO: Error during selecting Storage Device. Cannot open connection",
            "DicomStorageDevicesDAO: Error during selecting Storage Device. Can not execute query"))
        return false;
    // An unknown ID leaves `device` as it was and still returns true, so callers must check the
    // pointer to tell a missing row from a found one. The ID is not in the SELECT list; the record
    // takes the `id` argument instead.
    if (connection->next()) {
        const ColumnIndex col(*connection.operator->());
        auto found = QSharedPointer<DicomStorageDevice>::create(id, QString());
        found->setStoragePath(col.toString(*connection.operator->(), "STORAGE_PATH"));
        found->setEnabled(col.toInt(*connection.operator->(), "ENABLED") != 0);
        found->setFreeSpace(col.toInt(*connection.operator->(), "FREE_SPACE"));
        device = found;
    }
    return true;
}

bool DicomStorageDevicesDAO::getEnabledDevices(QVector<DicomStorageDevice*>& devices)
{
    trace(QStringLiteral("DicomStorageDevicesDAO: Selecting Storage Devices"));
    SqlConnection connection;
    // Read for the choice of a device, which takes the first with room: in a
    // fixed order, so that every run chooses as the last one did.
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        connection,
        QStringLiteral("SELECT ID, STORAGE_PATH, FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ENABLED = 1 ORDER BY ID"),
        {}, "DicomStorageDevicesDAO: Error during selecting enabled Storage Devices. Cannot open connection",
        "DicomStorageDevicesDAO: Error during selecting enabled Storage Devices. Can not execute query");
    // A null query means the connection could not be opened or the statement could not run;
    // `devices` is left untouched.
    if (!query)
        return false;
    const ColumnIndex col(*query);
    while (query->next())
        devices.append(readDevice(*query, col, false));
    return true;
}

bool DicomStorageDevicesDAO::updateFreeSize(int id, int freeSpace)
{
    trace(QStringLiteral("DicomStorageDevicesDAO: Updating Storage Device free size"));
    SqlConnection connection;
    return DAOUtils::runOwn(
        connection, QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = :free_space WHERE ID = :id"),
        SqlBindings{{":free_space", freeSpace}, {":id", id}},
        "DicomStorageDevicesDAO: Error during updating Storage Device free size. Cannot open connection",
        "DicomStorageDevicesDAO: Error during updating Storage Device free size. Can not execute query");
}

bool DicomStorageDevicesDAO::recordCondition(int id, int condition, bool& changed)
{
    // Reset first so that `changed` reads false on every failure return.
    changed = false;
    SqlConnection connection;
    // Only a row whose NOTIFIED_CONDITION differs from the new value matches. If two callers
    // record condition 3, the first changes the row and sees one affected row, while the second
    // matches nothing and gets false. A row whose NOTIFIED_CONDITION is NULL never matches,
    // because a comparison with NULL is never true in SQL.
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET NOTIFIED_CONDITION = :condition "
                                         "WHERE ID = :id AND NOTIFIED_CONDITION <> :same_condition"),
                          SqlBindings{{":condition", condition}, {":id", id}, {":same_condition", condition}},
                          "DicomStorageDevicesDAO: Error during recording a Storage Device condition. Cannot open connection",
                          "DicomStorageDevicesDAO: Error during recording a Storage Device condition. Can not execute query"))
        return false;
    // Also false when the ID does not exist, since then no row is affected.
    changed = connection->numRowsAffected() > 0;
    return true;
}

bool DicomStorageDevicesDAO::insert(const DicomStorageDevice& device, int& id)
{
    trace(QStringLiteral("DicomStorageDevicesDAO: Inserting DicomStorageDevice"));
    // The next-ID expression depends on the current driver. It is spliced into the statement text
    // with arg rather than bound, because it is SQL to be evaluated, not a value.
    const QString idValue =
        SQLStatements::getNextValueByTableNameStatement(SqlDialect::driverName(), QStringLiteral("DICOM_STORAGE_DEVICES"));
    SqlConnection connection;
    if (!DAOUtils::runOwn(
            connection,
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (  ID,  STORAGE_PATH,  ENABLED,  FREE_SPACE) VALUES ( "
                           "%1, :storage_path, :enabled, :free_space)")
                .arg(idValue),
            SqlBindings{{":storage_path", device.getStoragePath()},
                        {":enabled", device.isEnabled() ? 1 : 0},
                        {":free_space", device.getFreeSpace()}},
            "DicomStorageDevicesDAO: Error during inserting new Storage Device. Cannot open connection",
            "DicomStorageDevicesDAO: Error during inserting new Storage Device. Can not execute query"))
        return false;
    // toInt gives 0 both for a reported 0 and for an invalid variant. Either case is treated as
    // failure, and the connection is passed to DAOUtils::abort.
    id = connection->lastInsertId().toInt();
    if (id == 0) {
        DAOUtils::abort("DicomStorageDevicesDAO: Error during insertion Storage Device. Can't get last inserted id",
                        connection);
        return false;
    }
    Log::debug(QStringLiteral("DicomStorageDevicesDAO: Storage Device inserted"), LogRanks::storage, -1);
    return true;
}

bool DicomStorageDevicesDAO::update(const DicomStorageDevice& device)
{
    trace(QStringLiteral("Updating DicomStorageDevice"));
    SqlConnection connection;
    // Writes every field under the record's ID: the path in the normalised form the record holds,
    // and ENABLED as 1 or 0.
    return DAOUtils::runOwn(
        connection,
        QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET  STORAGE_PATH = :storage_path,  ENABLED = :enabled,  "
                       "FREE_SPACE = :free_space WHERE ID = :id"),
        SqlBindings{{":storage_path", device.getStoragePath()},
                    {":enabled", device.isEnabled() ? 1 : 0},
                    {":free_space", device.getFreeSpace()},
                    {":id", device.getID()}},
        "DicomStorageDevicesDAO: Error while updating Storage Device. Cannot open connection",
        "DicomStorageDevicesDAO: Error while updating Storage Device. Can not execute query");
}

bool DicomStorageDevicesDAO::remove(const DicomStorageDevice& device)
{
    trace(QStringLiteral("DicomStorageDevicesDAO: Removing DicomStorageDevice"));
    SqlConnection connection;
    // Only the record's ID is used; its other fields play no part in the delete.
    return DAOUtils::runOwn(connection, QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID = :id"),
                            SqlBindings{{":id", device.getID()}},
                            "DicomStorageDevicesDAO: Error while removing Storage Device. Cannot open connection",
                            "DicomStorageDevicesDAO: Error while removing Storage Device. Can not execute query");
}
