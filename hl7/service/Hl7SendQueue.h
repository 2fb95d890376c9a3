#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <map>

class SqlConnection;

// HL7_FOR_SEND: outgoing HL7 messages, each addressed to the external
// application it is for. Every operation runs one statement on the given
// connection (a pooled one of its own when null) inside whatever transaction
// the caller holds, and returns whether the statement ran.
//
// A status message keeps its delivery state in its row (attempts, when it
// may go next, what the peer last answered), and a link works on a row only
// while its claim is on it (RowClaims, with the link as owner): several
// processes may serve one database, and several links one destination.
namespace hl7::DAO {

// One queued message as read back. Times are milliseconds since the epoch,
// 0 when not set.
struct QueuedMessage
{
    QString msg;
    unsigned long long orderId = 0;
    QString msgType;
    QString destination;
    qint64 queuedAt = 0;
    int attempts = 0;
    qint64 nextAttempt = 0;
    QString lastAnswer;
    bool waitReported = false;
    QString claimedBy;
    // Another owner than the one that asked holds a claim on it that has
    // not expired.
    bool heldElsewhere = false;
};

// A link holds its claim on a row only while the row's message waits for its
// answer, and renews it every claimRefreshIntervalMs meanwhile; a claim not
// renewed for claimExpirySeconds belongs to a process that is gone (on this
// host or another) and is lifted by the others' next check.
constexpr int claimExpirySeconds = 60;
constexpr int claimRefreshIntervalMs = 15000;

// Now, as the queue's times count it.
qint64 queueClock();
// The claim owner name of one link of this process: unique per process run.
QString claimOwner(int hostId);

// Sets `id` to the new row's only on success. `claimedBy` queues the row
// already claimed (an answer written at once by the link that made it);
// empty leaves it to whichever process takes it.
bool insertMessageForSend(QString const& msg, QString const& destination, QSharedPointer<SqlConnection> connection,
                          long long& id, unsigned long long orderId = 0, QString const& msgType = QString(),
                          QString const& claimedBy = QString());
bool removeMessageForSend(long long id, QSharedPointer<SqlConnection> connection);
// Adds the messages for any of `destinations` to `messages`, by queue entry
// id (the order they were queued in); an id already in the map keeps its
// entry. An empty list runs nothing. `heldElsewhere` is judged for `owner`
// (this process when empty).
bool findMessageForSend(QStringList const& destinations, std::map<long long, QueuedMessage>& messages,
                        QSharedPointer<SqlConnection> connection, QString const& owner = QString());
// Puts `owner`'s claim on the row (renewing one it already holds) unless
// another owner's unexpired claim is on it; `taken` tells which. The claim
// runs on a connection and in a transaction of its own.
bool claimMessageForSend(long long id, QString const& owner, bool& taken);
// Counts one more attempt that failed, with what the peer answered (or that
// it did not), sets the time of the next one and lifts `owner`'s claim.
bool postponeMessageForSend(long long id, QString const& owner, qint64 nextAttempt, QString const& lastAnswer,
                            QSharedPointer<SqlConnection> connection);
// Lifts the claim of `owner` from that row, or from every row when `id` is -1.
bool releaseMessagesForSend(QString const& owner, long long id = -1);
// Moves the time of every claim `owner` holds to now.
bool refreshClaims(QString const& owner);
// Lifts the claims of processes of this host that no longer run, and every
// claim older than claimExpirySeconds.
bool releaseLapsedClaims();
// Marks the row's long wait as reported; `first` is true only for the one
// caller that marked it, so that only one process logs it.
bool markWaitReported(long long id, bool& first, QSharedPointer<SqlConnection> connection);

} // namespace hl7::DAO
