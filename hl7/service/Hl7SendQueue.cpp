#include "hl7/service/Hl7SendQueue.h"

#include "hl7/service/Hl7Sql.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QSqlQuery>

namespace hl7::DAO {

namespace {

QVariant idValue(long long id)
{
    return QVariant(qlonglong(id));
}

const QString queueColumns = QStringLiteral(
    "ID, MSG, DESTINATION, ORDER_ID, MSG_TYPE, QUEUED_AT, ATTEMPTS, NEXT_ATTEMPT, LAST_ANSWER, WAIT_REPORTED, "
    "CLAIM_OWNER, CLAIM_TIME");

} // namespace

qint64 queueClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString claimOwner(int hostId)
{
    // Host name, process id and the time this process first asked: a
    // restarted process never takes its predecessor's claims for its own.
    static const QString process = QStringLiteral("%1:%2:%3")
                                       .arg(QHostInfo::localHostName().left(64))
                                       .arg(QCoreApplication::applicationPid())
                                       .arg(QDateTime::currentMSecsSinceEpoch());
    return process + QStringLiteral("/") + QString::number(hostId);
}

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
        {QStringLiteral(":claimed"), QVariant(qlonglong(claimedBy.isEmpty() ? 0 : now))},
    };
    if (!runStatement(QStringLiteral("INSERT INTO HL7_FOR_SEND (MSG, DESTINATION, ORDER_ID, MSG_TYPE, QUEUED_AT, "
                                     "CLAIM_OWNER, CLAIM_TIME) VALUES (:msg, :dest, :order, :type, :queued, :owner, "
                                     ":claimed)"),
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

bool findMessageForSend(QStringList const& destinations, std::map<long long, QueuedMessage>& messages,
                        QSharedPointer<SqlConnection> connection)
{
    if (destinations.isEmpty())
        return true;
    // One placeholder per destination: the names never reach the statement text.
    QString sql = QStringLiteral("SELECT ") + queueColumns + QStringLiteral(" FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0");
    SqlBindings bindings{{QStringLiteral(":v0"), destinations.first()}};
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
        row.claimOwner = query.value(10).toString();
        row.claimTime = query.value(11).toLongLong();
        messages.emplace((long long)query.value(0).toULongLong(), row);
    }
    return true;
}

bool claimMessageForSend(long long id, QString const& owner, bool& taken, QSharedPointer<SqlConnection> connection)
{
    taken = false;
    const qint64 now = queueClock();
    QSqlQuery query;
    const SqlBindings bindings{
        {QStringLiteral(":owner"), owner},
        {QStringLiteral(":mine"), owner},
        {QStringLiteral(":now"), QVariant(qlonglong(now))},
        {QStringLiteral(":id"), idValue(id)},
        {QStringLiteral(":expired"), QVariant(qlonglong(now - claimLifetimeMs))},
    };
    // One statement decides: of two processes asking at once, one changes
    // the row and the other finds the claim already on it.
    if (!runStatement(QStringLiteral("UPDATE HL7_FOR_SEND SET CLAIM_OWNER = :owner, CLAIM_TIME = :now WHERE ID = :id "
                                     "AND (CLAIM_OWNER IS NULL OR CLAIM_OWNER = :mine OR CLAIM_TIME < :expired)"),
                      QStringLiteral("claim message for send"), bindings, query, connection, orderLogId()))
        return false;
    taken = query.numRowsAffected() == 1;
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
    return runStatement(QStringLiteral("UPDATE HL7_FOR_SEND SET ATTEMPTS = ATTEMPTS + 1, NEXT_ATTEMPT = :next, "
                                       "LAST_ANSWER = :answer, CLAIM_OWNER = NULL, CLAIM_TIME = 0 "
                                       "WHERE ID = :id AND CLAIM_OWNER = :owner"),
                        QStringLiteral("postpone message for send"), bindings, query, connection, orderLogId());
}

bool releaseMessagesForSend(QString const& owner, QSharedPointer<SqlConnection> connection, long long id)
{
    QSqlQuery query;
    QString sql = QStringLiteral("UPDATE HL7_FOR_SEND SET CLAIM_OWNER = NULL, CLAIM_TIME = 0 WHERE CLAIM_OWNER = :owner");
    SqlBindings bindings{{QStringLiteral(":owner"), owner}};
    if (id >= 0) {
        sql += QStringLiteral(" AND ID = :id");
        bindings.emplace(QStringLiteral(":id"), idValue(id));
    }
    return runStatement(sql, QStringLiteral("release messages for send"), bindings, query, connection, orderLogId());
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
    first = query.numRowsAffected() == 1;
    return true;
}

} // namespace hl7::DAO
