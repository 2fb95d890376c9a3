/*
 * Database access for HL7_FOR_SEND, the queue of outgoing HL7 messages. A row is inserted, claimed
 * either at insert or later through RowClaims, then sent and removed, or postponed, which counts
 * an attempt and drops the claim. findMessageForSend lists rows for the given destinations and
 * flags those held by another claim. Owners keep their claims alive with refreshClaims, and
 * releaseLapsedClaims frees claims older than claimExpirySeconds. QUEUED_AT and NEXT_ATTEMPT hold
 * milliseconds since the epoch from queueClock, while claim times use the database's NOW().
 */
#include "hl7/service/Hl7SendQueue.h"

#include "database/sql/RowClaims.h"
#include "database/sql/SqlDialect.h"
#include "hl7/service/Hl7Sql.h"

#include <QDateTime>
#include <QSqlQuery>

namespace hl7::DAO {

namespace {

QVariant idValue(long long id)
{
    return QVariant(qlonglong(id));
}

// Table and key column that the RowClaims calls work on.
const RowClaims::Queue sendQueue{QStringLiteral("HL7_FOR_SEND"), QStringLiteral("ID")};

// The column order fixes the indices read in findMessageForSend; the CASE column appended there is
// index 11.
const QString queueColumns = QStringLiteral(
    "ID, MSG, DESTINATION, ORDER_ID, MSG_TYPE, QUEUED_AT, ATTEMPTS, NEXT_ATTEMPT, LAST_ANSWER, WAIT_REPORTED, "
    "CLAIMED_BY");

} // namespace

qint64 queueClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Owner names are built from the host id, so host 3 passes "hl7-3" to RowClaims::partOwner.
QString claimOwner(int hostId)
{
    return RowClaims::partOwner(QStringLiteral("hl7-%1").arg(hostId));
}

// With an empty claimedBy, both CLAIMED_BY and CLAIMED_AT are NULL. Otherwise the row starts
// claimed by that owner at NOW(). The %1 is always one of two fixed literals, so no caller text
// enters the statement.
bool insertMessageForSend(QString const& msg, QString const& destination, QSharedPointer<SqlConnection> connection,
                          long long& id, unsigned long long orderId, QString const& msgType, QString const& claimedBy)
{
    QSqlQuery query;
    const qint64 now = queueClock();
    const SqlBindings bindings{
        {QStringLiteral(":msg"), msg},
        {QStringLiteral(":dest"), destination},
        {QStringLiteral(":order"), QVariant(qulonglong(orderId))},
        {QStringLiteral(":type"), msgType},
        {QStringLiteral(":queued"), QVariant(qlonglong(now))},
        {QStringLiteral(":owner"), claimedBy.isEmpty() ? QVariant(QVariant::String) : QVariant(claimedBy)},
    };
    const QString claimedAt = claimedBy.isEmpty() ? QStringLiteral("NULL") : QStringLiteral("NOW()");
    if (!runStatement(QStringLiteral("INSERT INTO HL7_FOR_SEND (MSG, DESTINATION, ORDER_ID, MSG_TYPE, QUEUED_AT, "
                                     "CLAIMED_BY, CLAIMED_AT) VALUES (:msg, :dest, :order, :type, :queued, :owner, %1)")
                          .arg(claimedAt),
                      QStringLiteral("inserting message for send"), bindings, query, connection, orderLogId()))
        return false;
    id = (long long)query.lastInsertId().toULongLong();
    return true;
}

bool removeMessageForSend(long long id, QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    return runStatement(QStringLiteral("DELETE FROM HL7_FOR_SEND WHERE ID=:id"), QStringLiteral("remove message"),
                        {{QStringLiteral(":id"), idValue(id)}}, query, connection, orderLogId());
}

// An empty destination list returns true without a query and leaves messages unchanged. Rows are
// keyed by ID, and emplace keeps any entry already in the map under that key.
bool findMessageForSend(QStringList const& destinations, std::map<long long, QueuedMessage>& messages,
                        QSharedPointer<SqlConnection> connection, QString const& owner)
{
    if (destinations.isEmpty())
        return true;
    // One placeholder per destination: the names never reach the statement text.
    QString sql = QStringLiteral("SELECT ") + queueColumns
                  + QStringLiteral(", CASE WHEN %1 THEN 0 ELSE 1 END FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0")
                        .arg(RowClaims::claimableCondition());
    SqlBindings bindings{{QStringLiteral(":v0"), destinations.first()}};
    RowClaims::addClaimBindings(bindings);
    // A claim counts as expired once it is older than claimExpirySeconds; at 60 seconds this binds
    // -60000.
    bindings[QStringLiteral(":claim_expiry")] = -claimExpirySeconds * 1000;
    // With no owner, :claim_owner stays as addClaimBindings set it.
    if (!owner.isEmpty())
        bindings[QStringLiteral(":claim_owner")] = owner;
    // Three destinations produce "IN (:v0, :v1, :v2)".
    for (int i = 1; i < destinations.size(); ++i) {
        const QString placeholder = QStringLiteral(":v%1").arg(i);
        sql += QStringLiteral(", ") + placeholder;
        bindings.emplace(placeholder, destinations.at(i));
    }
    sql += QStringLiteral(") ORDER BY ID");
    QSqlQuery query;
    if (!runStatement(sql, QStringLiteral("find message for send"), bindings, query, connection, orderLogId()))
        return false;
    while (query.next()) {
        QueuedMessage row;
        row.msg = query.value(1).toString();
        row.destination = query.value(2).toString();
        row.orderId = query.value(3).toULongLong();
        row.msgType = query.value(4).toString();
        row.queuedAt = query.value(5).toLongLong();
        row.attempts = query.value(6).toInt();
        row.nextAttempt = query.value(7).toLongLong();
        row.lastAnswer = query.value(8).toString();
        row.waitReported = query.value(9).toBool();
        row.claimedBy = query.value(10).toString();
        // The flag is 1 when claimableCondition is false for the row.
        row.heldElsewhere = query.value(11).toInt() != 0;
        messages.emplace((long long)query.value(0).toULongLong(), row);
    }
    return true;
}

// Claims at most one row. taken is true only when an id came back; a false return leaves taken
// false.
bool claimMessageForSend(long long id, QString const& owner, bool& taken)
{
    QVector<qint64> ids;
    taken = false;
    if (!RowClaims::claim(sendQueue, QStringLiteral("ID = :id"), {{QStringLiteral(":id"), idValue(id)}}, QString(), 1,
                          ids, owner))
        return false;
    taken = !ids.isEmpty();
    return true;
}

bool postponeMessageForSend(long long id, QString const& owner, qint64 nextAttempt, QString const& lastAnswer,
                            QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    const SqlBindings bindings{
        {QStringLiteral(":next"), QVariant(qlonglong(nextAttempt))},
        {QStringLiteral(":answer"), lastAnswer.left(255)},
        {QStringLiteral(":id"), idValue(id)},
        {QStringLiteral(":owner"), owner},
    };
    // The CLAIMED_BY condition means only the current holder postpones. If the claim lapsed and
    // another owner took the row, no row changes and the call still returns true.
    return runStatement(QStringLiteral("UPDATE HL7_FOR_SEND SET ATTEMPTS = ATTEMPTS + 1, NEXT_ATTEMPT = :next, "
                                       "LAST_ANSWER = :answer, CLAIMED_BY = NULL, CLAIMED_AT = NULL "
                                       "WHERE ID = :id AND CLAIMED_BY = :owner"),
                        QStringLiteral("postpone message for send"), bindings, query, connection, orderLogId());
}

bool releaseMessagesForSend(QString const& owner, long long id)
{
    // A negative id releases every claim the owner holds.
    return id >= 0 ? RowClaims::release(sendQueue, id, owner) : RowClaims::releaseAll(sendQueue, owner);
}

bool refreshClaims(QString const& owner)
{
    // The query is destroyed before its connection goes back to the pool:
    // its clean-up must not run on a session another thread holds by then.
    QSharedPointer<SqlConnection> connection;
    QSqlQuery query;
    // Must run more often than claimExpirySeconds, or releaseLapsedClaims frees rows this owner is
    // still sending.
    return runStatement(QStringLiteral("UPDATE HL7_FOR_SEND SET CLAIMED_AT = NOW() WHERE CLAIMED_BY = :owner"),
                        QStringLiteral("refresh claims"), {{QStringLiteral(":owner"), owner}}, query, connection,
                        orderLogId());
}

bool releaseLapsedClaims()
{
    // Dead owners on this host are freed first; the statement below then frees claims of any owner
    // that are older than the expiry.
    RowClaims::releaseDeadOwnersOfThisHost(sendQueue);
    // The query is destroyed before its connection goes back to the pool:
    // its clean-up must not run on a session another thread holds by then.
    QSharedPointer<SqlConnection> connection;
    QSqlQuery query;
    return runStatement(QStringLiteral("UPDATE HL7_FOR_SEND SET CLAIMED_BY = NULL, CLAIMED_AT = NULL "
                                       "WHERE CLAIMED_BY IS NOT NULL AND CLAIMED_AT < %1")
                            .arg(SqlDialect::nowPlusMilliseconds(QStringLiteral("expiry"))),
                        QStringLiteral("release lapsed claims"),
                        {{QStringLiteral(":expiry"), -claimExpirySeconds * 1000}}, query, connection, orderLogId());
}

bool markWaitReported(long long id, bool& first, QSharedPointer<SqlConnection> connection)
{
    first = false;
    QSqlQuery query;
    if (!runStatement(QStringLiteral("UPDATE HL7_FOR_SEND SET WAIT_REPORTED = TRUE WHERE ID = :id "
                                     "AND WAIT_REPORTED = FALSE"),
                      QStringLiteral("mark long wait"), {{QStringLiteral(":id"), idValue(id)}}, query, connection,
                      orderLogId()))
        return false;
    // first is true only for the call that switched the flag. Later calls, or an id that does not
    // exist, return true with first false.
    first = query.numRowsAffected() == 1;
    return true;
}

} // namespace hl7::DAO
