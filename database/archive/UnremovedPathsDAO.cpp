#include "database/archive/UnremovedPathsDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SqlDialect.h"

bool UnremovedPathsDAO::insert(const QString& path, int& id)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UnremovedPathsDAO: Error during inserting unremoved path. Cannot open connection"))
        return false;
    const QString returning = SqlDialect::isPostgres() ? QStringLiteral(" RETURNING ID") : QString();
    connection->prepare(QStringLiteral("INSERT INTO DICOM_UNREMOVED_PATHS (PATH) VALUES (:path) %1").arg(returning));
    connection->bindValue(QStringLiteral(":path"), path);
    if (!DAOUtils::execute(connection,
                           "UnremovedPathsDAO: Error during inserting unremoved path. Can not execute query"))
        return false;
    id = connection->lastInsertId().toInt();
    Log::trace(QStringLiteral("UnremovedPathsDAO: insert to table is done. UnremovedPathId is ") + QString::number(id),
               LogRanks::root, -1);
    return true;
}

bool UnremovedPathsDAO::getAll(QHash<int, QString>& paths)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UnremovedPathsDAO: Error during selecting unremoved path. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT  ID,  PATH FROM  DICOM_UNREMOVED_PATHS "));
    if (!DAOUtils::execute(connection,
                           "UnremovedPathsDAO: Error during selecting unremoved path. Can not execute query"))
        return false;
    while (connection->next())
        paths.insert(connection->value(0).toInt(), connection->value(1).toString());
    return true;
}

bool UnremovedPathsDAO::remove(int id)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UnremovedPathsDAO: Error during removing garbage path. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("DELETE FROM DICOM_UNREMOVED_PATHS WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":id"), id);
    if (!DAOUtils::execute(connection, "UnremovedPathsDAO: Error during removing garbage path. Can not execute query"))
        return false;
    Log::trace(QStringLiteral("UnremovedPathsDAO: remove id: ") + QString::number(id)
                   + QStringLiteral(" from table is done."),
               LogRanks::root, -1);
    return true;
}
