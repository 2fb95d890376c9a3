#include "database/sql/RowClaims.h"

#include "core/Log.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SqlDialect.h"

#include <QCoreApplication>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {

QString expiredBefore()
{
    return SqlDialect::nowPlusMilliseconds(QStringLiteral("claim_expiry"));
}

QString hostPart()
{
    return QSysInfo::machineHostName().left(32);
}

QString ownerOnce()
{
    // Host and pid say who it is in a log or the database; the random part
    // keeps two containers with the same host name and pid apart.
    return QStringLiteral("%1:%2:%3")
        .arg(hostPart(), QString::number(QCoreApplication::applicationPid()),
             QUuid::createUuid().toString(QUuid::Id128).left(12));
}

bool runClaimStatement(const QString& sql, const SqlBindings& bindings, const char* failed)
{
    SqlConnection connection;
    return DAOUtils::runOwn(connection, sql, bindings, "RowClaims: Cannot open connection", failed);
}

} // namespace

namespace RowClaims {

QString owner()
{
    static const QString name = ownerOnce();
    return name;
}

// Claims of processes on this host that no longer run (killed, crashed) are
// given back at once rather than after their expiry, so that a restarted
// server goes on with the work its predecessor held. The host name tells
// this host's owners apart (a container has a host name of its own).
void releaseDeadOwnersOfThisHost(const Queue& queue)
{
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT DISTINCT CLAIMED_BY FROM %1 WHERE CLAIMED_BY LIKE :host%2")
                              .arg(queue.table, SqlDialect::likeEscapeClause),
                          SqlBindings{{":host", SqlDialect::escapeLike(hostPart() + QLatin1Char(':')) + QLatin1Char('%')}},
                          "RowClaims: Error reading claim owners. Cannot open connection",
                          "RowClaims: Error reading claim owners. Can not execute query"))
        return;
    QStringList dead;
    while (connection->next()) {
        const QString owner = connection->value(0).toString();
        if (owner == RowClaims::owner())
            continue;
        bool ok = false;
        const qint64 pid = owner.section(QLatin1Char(':'), -2, -2).toLongLong(&ok);
        if (ok && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            dead << owner;
    }
    for (const QString& owner : dead) {
        SqlConnection release;
        DAOUtils::runOwn(release,
                         QStringLiteral("UPDATE %1 SET CLAIMED_BY = NULL, CLAIMED_AT = NULL WHERE CLAIMED_BY = :dead")
                             .arg(queue.table),
                         SqlBindings{{":dead", owner}}, "RowClaims: Error releasing claims. Cannot open connection",
                         "RowClaims: Error releasing claims. Can not execute query");
        Log::warning(QStringLiteral("RowClaims: claims of %1 in %2 released: that process no longer runs")
                         .arg(owner, queue.table),
                     LogRanks::storage, -1);
    }
}

QString partOwner(const QString& part)
{
    return owner() + QLatin1Char('/') + part;
}

QString idList(const QVector<qint64>& ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

QString claimableCondition()
{
    return QStringLiteral("(CLAIMED_BY IS NULL OR CLAIMED_BY = :claim_owner OR CLAIMED_AT < %1)").arg(expiredBefore());
}

void addClaimBindings(SqlBindings& bindings)
{
    bindings[QStringLiteral(":claim_owner")] = owner();
    bindings[QStringLiteral(":claim_expiry")] = -claimExpirySeconds * 1000;
}

QString heldByOtherLiveOwner(const Queue& queue, const QString& ownerColumn)
{
    return QStringLiteral("(%1 IS NOT NULL AND %1 <> :claim_owner AND EXISTS (SELECT 1 FROM %2 held WHERE "
                          "held.CLAIMED_BY = %1 AND held.CLAIMED_AT >= %3))")
        .arg(ownerColumn, queue.table, expiredBefore());
}

bool claim(const Queue& queue, const QString& condition, const SqlBindings& bindings, const QString& orderBy,
           int limit, QVector<qint64>& ids, const QString& as)
{
    const QString claimant = as.isEmpty() ? owner() : as;
    if (claimant.startsWith(owner()))
        releaseDeadOwnersOfThisHost(queue);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "RowClaims: Error during claiming rows. Cannot open connection")
        || !connection.startTransaction())
        return false;
    SqlBindings all = bindings;
    addClaimBindings(all);
    all[QStringLiteral(":claim_owner")] = claimant;
    all[QStringLiteral(":claim_limit")] = limit;
    // SKIP LOCKED: a row another process is claiming right now is left to it
    // rather than waited for; the condition is checked again under the lock,
    // so a row finished meanwhile is not taken a second time.
    connection->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE (%3) AND %4%5 LIMIT :claim_limit FOR UPDATE SKIP LOCKED")
                            .arg(queue.idColumn, queue.table, condition, claimableCondition(),
                                 orderBy.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + orderBy));
    for (const auto& binding : all)
        connection->bindValue(binding.first, binding.second);
    if (!DAOUtils::execute(connection, "RowClaims: Error during claiming rows. Can not select them")) {
        connection.rollbackTransaction();
        return false;
    }
    QVector<qint64> found;
    while (connection->next())
        found.append(connection->value(0).toLongLong());
    if (found.isEmpty()) {
        connection.rollbackTransaction();
        return true;
    }
    connection->prepare(QStringLiteral("UPDATE %1 SET CLAIMED_BY = :claim_owner, CLAIMED_AT = NOW() WHERE %2 IN (%3)")
                            .arg(queue.table, queue.idColumn, idList(found)));
    connection->bindValue(QStringLiteral(":claim_owner"), claimant);
    if (!DAOUtils::execute(connection, "RowClaims: Error during claiming rows. Can not mark them")
        || !connection.commitTransaction()) {
        connection.rollbackTransaction();
        return false;
    }
    ids += found;
    return true;
}

bool release(const Queue& queue, qint64 id, const QString& as)
{
    return runClaimStatement(
        QStringLiteral("UPDATE %1 SET CLAIMED_BY = NULL, CLAIMED_AT = NULL WHERE %2 = :id AND CLAIMED_BY = :claim_owner")
            .arg(queue.table, queue.idColumn),
        SqlBindings{{":id", id}, {":claim_owner", as.isEmpty() ? owner() : as}}, "RowClaims: Error during releasing a row");
}

bool releaseAll(const Queue& queue, const QString& as)
{
    return runClaimStatement(
        QStringLiteral("UPDATE %1 SET CLAIMED_BY = NULL, CLAIMED_AT = NULL WHERE CLAIMED_BY = :claim_owner")
            .arg(queue.table),
        SqlBindings{{":claim_owner", as.isEmpty() ? owner() : as}}, "RowClaims: Error during releasing rows");
}

bool refresh(const Queue& queue)
{
    return runClaimStatement(
        QStringLiteral("UPDATE %1 SET CLAIMED_AT = NOW() WHERE CLAIMED_BY = :claim_owner").arg(queue.table),
        SqlBindings{{":claim_owner", owner()}}, "RowClaims: Error during refreshing claims");
}

} // namespace RowClaims
