/*
 * Records files and folders whose deletion failed so that later passes can retry them, each call
 * opening its own connection. insert stores a path with this process as its owner and returns the
 * new row's ID, getAll lists the paths that may be collected now, and remove deletes a row by ID
 * once its path is handled. getAll first releases, on the series queue, the claims of dead
 * processes of this host, and only then filters out rows whose OWNER another live owner still
 * holds.
 */
#include "database/archive/UnremovedPathsDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/RowClaims.h"
#include "database/sql/SqlDialect.h"

bool UnremovedPathsDAO::insert(const QString& path, int& id)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UnremovedPathsDAO: Error during inserting unremoved path. Cannot open connection"))
        return false;
    // On PostgreSQL the statement ends in RETURNING ID, the source of the ID read below; other
    // dialects get an empty suffix.
    const QString returning = SqlDialect::isPostgres() ? QStringLiteral(" RETURNING ID") : QString();
    connection->prepare(
        QStringLiteral("INSERT INTO DICOM_UNREMOVED_PATHS (PATH, OWNER) VALUES (:path, :owner) %1").arg(returning));
    connection->bindValue(QStringLiteral(":path"), path);
    connection->bindValue(QStringLiteral(":owner"), RowClaims::owner());
    if (!DAOUtils::execute(connection,
                           "UnremovedPathsDAO: Error during inserting unremoved path. Can not execute query"))
        return false;
    // An invalid lastInsertId gives an ID of 0 here, while the call still returns true.
    id = connection->lastInsertId().toInt();
    Log::trace(QStringLiteral("UnremovedPathsDAO: insert to table is done. UnremovedPathId is ") + QString::number(id),
               LogRanks::root, -1);
    return true;
}

bool UnremovedPathsDAO::getAll(QHash<int, QString>& paths)
{
    // A path another running process still works on (a compression's backup
    // or temporary file) is that process's to remove. A process of this host
    // that was killed holds nothing any more, though its claims have not
    // expired yet: its paths are collected at the next start, whether or not
    // the maintenance worker has claimed anything before.
    const RowClaims::Queue series{QStringLiteral("SERIES_STATUSES"), QStringLiteral("SERIES_ID")};
    // Runs before the select, so that the stale claims of a killed process of this host no longer
    // hide its paths from the filter below.
    RowClaims::releaseDeadOwnersOfThisHost(series);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "UnremovedPathsDAO: Error during selecting unremoved path. Cannot open connection"))
        return false;
    // RowClaims builds the condition against the qualified OWNER column; its placeholders are
    // bound from addClaimBindings just below.
    connection->prepare(QStringLiteral("SELECT ID, PATH FROM DICOM_UNREMOVED_PATHS WHERE NOT %1")
                            .arg(RowClaims::heldByOtherLiveOwner(series, QStringLiteral("DICOM_UNREMOVED_PATHS.OWNER"))));
    SqlBindings bindings;
    RowClaims::addClaimBindings(bindings);
    for (const auto& binding : bindings)
        connection->bindValue(binding.first, binding.second);
    if (!DAOUtils::execute(connection,
                           "UnremovedPathsDAO: Error during selecting unremoved path. Can not execute query"))
        return false;
    // An ID already in `paths` is overwritten with the stored path.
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
    // An unknown ID deletes nothing, and the call still returns true.
    connection->prepare(QStringLiteral("DELETE FROM DICOM_UNREMOVED_PATHS WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":id"), id);
    if (!DAOUtils::execute(connection, "UnremovedPathsDAO: Error during removing garbage path. Can not execute query"))
        return false;
    Log::trace(QStringLiteral("UnremovedPathsDAO: remove id: ") + QString::number(id)
                   + QStringLiteral(" from table is done."),
               LogRanks::root, -1);
    return true;
}
