#pragma once

#include "core/SqlConnection.h"

#include <QString>
#include <QVector>

// Rows of a work queue (series to upload, compress or remove, notification
// events, commitment reports) that a process claims before it works on them,
// so that two server processes on one database never take the same row. A
// claim is the owner and the time in the row's CLAIMED_BY and CLAIMED_AT
// columns. The owner refreshes its claims while it runs; the claims of a
// process that died expire after claimExpirySeconds and others take the rows.
//
// Table, column and condition texts are the caller's fixed SQL; every value
// from outside goes through `bindings`.
namespace RowClaims {
constexpr int claimExpirySeconds = 600;
// How often a running process refreshes its claims; well inside the expiry.
constexpr int refreshIntervalMs = 60000;

// This process as a claim owner, "host:pid:random:space": host name, process
// id, a random part, so that two processes never share it, even across
// containers or restarts, and the pid space (kernel boot and PID namespace)
// in which the pid means this process.
QString owner();
// One part of this process as an owner of its own (an HL7 link), for rows
// that two parts of one process must not share. Its claims are this
// process's: they are given back when the process is gone.
QString partOwner(const QString& part);

struct Queue
{
    QString table;
    QString idColumn;
};

// Claims up to `limit` rows of `queue` that match `condition` and that no
// other live process holds, in the order `orderBy`, and appends their ids.
// Rows locked by a concurrent claim are skipped, never waited for. `as`
// names another owner than this process (two claimants in one test).
bool claim(const Queue& queue, const QString& condition, const SqlBindings& bindings, const QString& orderBy,
           int limit, QVector<qint64>& ids, const QString& as = QString());
// Gives one row back; only this process's own claim (or `as`'s) is cleared.
bool release(const Queue& queue, qint64 id, const QString& as = QString());
// Gives back every row of `queue` this process (or `as`) holds.
bool releaseAll(const Queue& queue, const QString& as = QString());
// Gives back at once the claims in `queue` of processes on this host and in
// this pid space that no longer run (killed, crashed), rather than after
// their expiry; claim() does so first. Other owners (another PID namespace,
// as in a container with the host's name, or an owner text of an older
// version) are judged by the time of their claims alone.
void releaseDeadOwnersOfThisHost(const Queue& queue);
// Moves the time of every claim this process holds in `queue` to now.
bool refresh(const Queue& queue);

// "1,2,3": the ids for an "IN (...)" of the caller's SQL (numbers only).
QString idList(const QVector<qint64>& ids);

// SQL condition of rows free to claim (alias-less columns of the queue's
// table); binds ":claim_owner" and ":claim_expiry" through claimBindings().
QString claimableCondition();
void addClaimBindings(SqlBindings& bindings);
// SQL condition of an owner column `ownerColumn` naming a process other than
// this one that still holds an unexpired claim in `queue`; the same bindings.
QString heldByOtherLiveOwner(const Queue& queue, const QString& ownerColumn);
} // namespace RowClaims
