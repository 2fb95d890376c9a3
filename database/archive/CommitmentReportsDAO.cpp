/*
 * Stores storage commitment reports that are still owed to a requester, using the
 * COMMITMENT_REPORTS table and the claim queue kept by RowClaims. insert writes a row that this
 * process already claims, along with a deadline computed by the database. claimPending claims
 * unowned rows through RowClaims, then reads them with the milliseconds left until their deadline.
 * A report is then either deleted with remove or handed back with release, and refreshClaims
 * maintains this process's claims through RowClaims.
 */
#include "database/archive/CommitmentReportsDAO.h"

#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/RowClaims.h"
#include "database/sql/SqlDialect.h"

namespace {

// The table and its key column, as the RowClaims calls below expect them.
const RowClaims::Queue reportQueue{QStringLiteral("COMMITMENT_REPORTS"), QStringLiteral("ID")};
// Reports read back at one start.
constexpr int claimLimit = 1000;

} // namespace

bool CommitmentReportsDAO::insert(Row& row, int intervalMs)
{
    // The deadline is computed in SQL from the bound interval, so it follows the database clock
    // rather than the local one.
    const QString deadline = SqlDialect::nowPlusMilliseconds(QStringLiteral("interval_ms"));
    const QString returning = SqlDialect::isPostgres() ? QStringLiteral(" RETURNING ID") : QString();
    SqlConnection connection;
    // CLAIMED_BY and CLAIMED_AT are set in the same insert, so the row is owned by this process
    // from the moment it exists.
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("INSERT INTO COMMITMENT_REPORTS (REQUESTER_ID, TRANSACTION_UID, SOP_CLASS_UID, "
                                         "SOP_INSTANCE_UID, EVENT_TYPE_ID, DATASET, DEADLINE, CLAIMED_BY, CLAIMED_AT) "
                                         "VALUES (:requester, :transaction, :sop_class, :sop_instance, :event_type, "
                                         ":dataset, %1, :owner, NOW())%2")
                              .arg(deadline, returning),
                          SqlBindings{{":requester", row.requesterId},
                                      {":transaction", row.transactionUid},
                                      {":sop_class", row.sopClassUid},
                                      {":sop_instance", row.sopInstanceUid},
                                      {":event_type", row.eventTypeId},
                                      {":dataset", row.dataSet},
                                      {":interval_ms", intervalMs},
                                      {":owner", RowClaims::owner()}},
                          "CommitmentReportsDAO: Error storing a pending report. Cannot open connection",
                          "CommitmentReportsDAO: Error storing a pending report. Can not execute query"))
        return false;
    // On PostgreSQL the ID comes from the RETURNING row. On other databases, or when no row came
    // back, it comes from lastInsertId, which gives 0 if that value does not convert.
    if (SqlDialect::isPostgres() && connection->next())
        row.id = connection->value(0).toLongLong();
    else
        row.id = connection->lastInsertId().toLongLong();
    return true;
}

bool CommitmentReportsDAO::claimPending(QVector<Row>& rows)
{
    QVector<qint64> ids;
    // "1 = 1" claims without any filter. Up to claimLimit IDs are taken, ordered by ID, and the
    // IDs won are written to `ids`.
    if (!RowClaims::claim(reportQueue, QStringLiteral("1 = 1"), SqlBindings{}, QStringLiteral("ID"), claimLimit, ids))
        return false;
    // Nothing was claimed. Returning here also avoids building an "IN ()" list with no IDs.
    if (ids.isEmpty())
        return true;
    // The database computes this column, which comes out negative once the deadline has passed.
    const QString msLeft = SqlDialect::millisecondsUntil(QStringLiteral("DEADLINE"));
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT ID, REQUESTER_ID, TRANSACTION_UID, SOP_CLASS_UID, SOP_INSTANCE_UID, "
                                         "EVENT_TYPE_ID, DATASET, %1 FROM COMMITMENT_REPORTS WHERE ID IN (%2) ORDER BY ID")
                              .arg(msLeft, RowClaims::idList(ids)),
                          SqlBindings{}, "CommitmentReportsDAO: Error reading pending reports. Cannot open connection",
                          "CommitmentReportsDAO: Error reading pending reports. Can not execute query"))
        return false;
    while (connection->next()) {
        Row row;
        row.id = connection->value(0).toLongLong();
        row.requesterId = connection->value(1).toInt();
        row.transactionUid = connection->value(2).toString();
        row.sopClassUid = connection->value(3).toString();
        row.sopInstanceUid = connection->value(4).toString();
        row.eventTypeId = connection->value(5).toInt();
        row.dataSet = connection->value(6).toByteArray();
        row.msLeft = connection->value(7).toLongLong();
        rows.append(row);
    }
    return true;
}

bool CommitmentReportsDAO::remove(qint64 id)
{
    SqlConnection connection;
    // The row is deleted by ID only, whatever its claim state.
    return DAOUtils::runOwn(connection, QStringLiteral("DELETE FROM COMMITMENT_REPORTS WHERE ID = :id"),
                            SqlBindings{{":id", id}},
                            "CommitmentReportsDAO: Error removing a report. Cannot open connection",
                            "CommitmentReportsDAO: Error removing a report. Can not execute query");
}

bool CommitmentReportsDAO::release(qint64 id)
{
    // The row stays in the table; only this process's claim on it is given back through RowClaims.
    return RowClaims::release(reportQueue, id);
}

bool CommitmentReportsDAO::refreshClaims()
{
    return RowClaims::refresh(reportQueue);
}
