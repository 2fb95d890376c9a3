#include "database/sql/RowClaims.h"

#include "core/Log.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SqlDialect.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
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

// The process ids this process can see: its kernel's boot and its PID
// namespace. A pid means the same process only to processes of one such
// space: a container sharing the host's name (and a host's name may be
// anything) counts pids of its own, and kill() finds none of another's.
// Where either cannot be read, a random text: then no other owner counts as
// of this space, and each is judged by the time of its claims alone.
QString pidSpaceOnce()
{
    QFile bootIdFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootId = bootIdFile.open(QIODevice::ReadOnly) ? bootIdFile.readAll().trimmed() : QByteArray();
    struct stat pidNamespace {};
    if (bootId.isEmpty() || ::stat("/proc/self/ns/pid", &pidNamespace) != 0)
        return QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QByteArray space = bootId + ':' + QByteArray::number(quint64(pidNamespace.st_dev)) + ':'
                             + QByteArray::number(quint64(pidNamespace.st_ino));
    return QString::fromLatin1(QCryptographicHash::hash(space, QCryptographicHash::Sha1).toHex().left(8));
}

QString pidSpace()
{
    static const QString space = pidSpaceOnce();
    return space;
}

QString ownerOnce()
{
    // Host and pid say who it is in a log or the database; the random part
    // keeps two processes apart that share host name, pid and pid space
    // (one after the other, as a restart in a container does), the last
    // part names the pid space in which the pid is checked.
    return QStringLiteral("%1:%2:%3:%4")
        .arg(hostPart(), QString::number(QCoreApplication::applicationPid()),
             QUuid::createUuid().toString(QUuid::Id128).left(12), pidSpace());
}

// The pid of an owner whose pid this process can check: one of this host
// and pid space. 0 for any other, an owner written by an older version
// included (host, pid and random part only): those are judged by time.
qint64 checkablePid(const QString& owner)
{
    const QStringList parts = owner.section(QLatin1Char('/'), 0, 0).split(QLatin1Char(':'));
    if (parts.size() != 4 || parts[0] != hostPart() || parts[3] != pidSpace())
        return 0;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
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

// Claims of processes of this host that no longer run (killed, crashed) are
// given back at once rather than after their expiry, so that a restarted
// server goes on with the work its predecessor held. Only owners of this
// process's pid space are checked by pid; the claims of any other owner
// stay until their time runs out (see checkablePid).
void releaseDeadOwnersOfThisHost(const Queue& queue)
{
    QStringList dead;
    {
        SqlConnection connection;
        if (!DAOUtils::runOwn(
                connection,
                QStringLiteral("SELECT DISTINCT CLAIMED_BY FROM %1 WHERE CLAIMED_BY LIKE :host%2")
                    .arg(queue.table, SqlDialect::likeEscapeClause),
                SqlBindings{{":host", SqlDialect::escapeLike(hostPart() + QLatin1Char(':')) + QLatin1Char('%')}},
                "RowClaims: Error reading claim owners. Cannot open connection",
                "RowClaims: Error reading claim owners. Can not execute query"))
            return;
        while (connection->next()) {
            const QString owner = connection->value(0).toString();
            if (owner == RowClaims::owner())
                continue;
            const qint64 pid = checkablePid(owner);
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                dead << owner;
        }
    }
    // The connection of the reading is back in the pool before these take
    // one: a thread never holds two at once.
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
